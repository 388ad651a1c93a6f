/*
 * Leaves one last ERROR line when the process dies. install_panic_hook() sets the handlers once
 * and opens the file ahead of time. An uncaught exception goes through on_terminate() and the
 * ordinary log; a fatal signal goes through on_fatal_signal(), which builds its line by hand and
 * writes it to the prepared descriptor. Both share line_written, so the abort that follows a
 * terminate adds no second line.
 */
#include "app/diagnostics/panic.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "base/files.hpp"
#include "base/log.hpp"

namespace quorvel::diagnostics {

namespace {

constexpr std::string_view log_target = "quorvel_agent::diagnostics";
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The descriptor that the signal handler writes to; -1 means no file, and the line then goes to
// standard error alone.
std::atomic<int> signal_file{-1};
// Set by the terminate handler, whose abort() must not leave a second line.
std::atomic<bool> line_written{false};
std::terminate_handler previous_terminate = nullptr;

std::string describe_current_exception() {
    auto current = std::current_exception();
    if (!current) return "terminate called without an active exception";
    try {
        // Rethrowing is the way to learn the type of the exception. With GCC and Clang the name
        // printed is the mangled one, such as "St13runtime_error".
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return fmt::format("terminate called after throwing {}: {}", typeid(e).name(), e.what());
    } catch (...) {
        return "terminate called after throwing an exception of unknown type";
    }
}

[[noreturn]] void on_terminate() {
    if (!line_written.exchange(true)) log::error(log_target, "panic: {}", describe_current_exception());
    if (previous_terminate) previous_terminate();
    // Reached when there was no earlier handler or it returned.
    std::abort();
}

// Only what a signal handler may call from here on: no allocation, no lock, no stdio.
void put_digits(char*& out, long value, int width) {
    // Fills from the right with leading zeros: 7 in width 2 gives "07". Digits beyond the width
    // are dropped.
    for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
    out += width;
}

// Adds no terminating zero and checks no bound: the caller's buffer must have room.
void put(char*& out, const char* text) {
    while (*text) *out++ = *text++;
}

// The calendar day of a day count since 1970-01-01 (Howard Hinnant's civil_from_days).
void civil_from_days(long days, long& year, long& month, long& day) {
    // Counts from 1 March of year 0 instead, so that a leap day falls at the end of a year. Day 0
    // becomes 719468, which gives era 4, doe 135080, yoe 369 and doy 306.
    days += 719468;
    // Division truncates towards zero; the shift makes it round down for negative counts, so day
    // -1 falls in era -1.
    long era = (days >= 0 ? days : days - 146096) / 146097;
    long doe = days - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. For doy 306, mp is 10: January, day 1, and the year 1969 is
    // raised by one to 1970.
    long mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

const char* signal_name(int number) {
    switch (number) {
        case SIGSEGV: return "SIGSEGV (invalid memory access)";
        case SIGBUS: return "SIGBUS (bus error)";
        case SIGFPE: return "SIGFPE (arithmetic error)";
        case SIGILL: return "SIGILL (illegal instruction)";
        case SIGABRT: return "SIGABRT (abort)";
    }
    return "fatal signal";
}

void write_signal_line(int number) {
    // The longest line, the one for SIGSEGV, takes 118 bytes.
    char line[256];
    char* out = line;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long seconds = now.tv_sec, year = 0, month = 0, day = 0;
    civil_from_days(seconds / 86400, year, month, day);
    // UTC, laid out as in the log file: 34200 seconds give 09:30:00.
    long of_day = seconds % 86400;
    put(out, "[");
    put_digits(out, year, 4), put(out, "-"), put_digits(out, month, 2), put(out, "-"), put_digits(out, day, 2);
    put(out, "][");
    put_digits(out, of_day / 3600, 2), put(out, ":"), put_digits(out, of_day / 60 % 60, 2), put(out, ":");
    put_digits(out, of_day % 60, 2);
    put(out, "][quorvel_agent::diagnostics][ERROR] panic: the agent stopped on ");
    put(out, signal_name(number));
    put(out, "\n");
    auto size = static_cast<std::size_t>(out - line);
    if (int fd = signal_file.load(); fd >= 0) (void)!::write(fd, line, size);
    (void)!::write(STDERR_FILENO, line, size);
}

void on_fatal_signal(int number) {
    if (!line_written.exchange(true)) write_signal_line(number);
    // The handler was reset on entry: raising again ends the process as the signal would have.
    ::raise(number);
}

void install_handlers() {
    previous_terminate = std::set_terminate(on_terminate);
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    // SA_RESETHAND restores the default action on entry, and SA_NODEFER leaves the signal
    // unblocked, so the raise() in the handler takes effect at once.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int number : fatal_signals) ::sigaction(number, &action, nullptr);
}

}  // namespace

void install_panic_hook(std::optional<std::filesystem::path> log_file) {
    static std::once_flag installed;
    // A second set_terminate() would return on_terminate itself, which would then call itself
    // without end.
    std::call_once(installed, install_handlers);
    // O_APPEND puts the line at the current end, even after the log has emptied the file. A failed
    // open gives -1, the same as no file.
    int fd = log_file ? ::open(log_file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, files::private_file) : -1;
    // The new descriptor is in place before the old one is closed, so signal_file is not left
    // naming a closed one.
    if (int old = signal_file.exchange(fd); old >= 0) ::close(old);
}

}  // namespace quorvel::diagnostics
