/*
 * Builds the text a user pastes into a message to support, and logs a start line made of the same
 * environment summary. text() joins that summary with the ends of two log files read through
 * tail(), then passes the whole through without_secrets(). copy() gives the result to the caller's
 * clipboard function and reports the outcome in the log and the widget. The notice's threads live
 * in a State held by the App, so install() must come before copy() and stop().
 */
#include "app/diagnostics/diagnostics.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "app/app.hpp"
#include "app/diagnostics/log_file.hpp"
#include "app/widget/card.hpp"
#include "base/descriptor.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/regex.hpp"
#include "base/task_list.hpp"
#include "base/text.hpp"
#include "build_settings.hpp"
#include "core/config/agent_config.hpp"
#include "core/login/session_store.hpp"

namespace quorvel::diagnostics {

namespace {

constexpr std::string_view log_target = "quorvel_agent::diagnostics";
constexpr std::size_t tail_chunk = 64 * 1024;
constexpr std::string_view masked = "[masqué]";

// The end of the file that holds at least `count` whole lines (or the whole file when it has fewer).
std::string end_of(const Descriptor& file, std::size_t count) {
    off_t size = ::lseek(file.get(), 0, SEEK_END);
    // Covers both an empty file and a failed seek, which gives -1.
    if (size <= 0) return {};
    std::string end;
    off_t from = size;
    std::size_t breaks = 0;
    // One break more than `count` is needed, because the first line read may be cut. For the last
    // 2 lines of "a\nb\nc\n", the third break from the end is the one that proves "b" whole.
    while (from > 0 && breaks <= count) {
        auto step = static_cast<off_t>(std::min<std::size_t>(tail_chunk, static_cast<std::size_t>(from)));
        from -= step;
        std::string chunk(static_cast<std::size_t>(step), '\0');
        // A short read, as when the file shrinks meanwhile, gives up on the whole text instead of
        // leaving a gap filled with zeros.
        if (::pread(file.get(), chunk.data(), chunk.size(), from) != step) return {};
        breaks += static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
        end.insert(0, chunk);
    }
    return end;
}

// The lines are views into `text`, which must outlive them. A final line feed adds no empty line,
// since nothing is left after it.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto stop = text.find('\n');
        auto line = text.substr(0, stop);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (stop == std::string_view::npos) break;
        text.remove_prefix(stop + 1);
    }
    return lines;
}

std::string joined_last(const std::vector<std::string_view>& lines, std::size_t count) {
    std::string out;
    // The min keeps the unsigned subtraction from wrapping when there are fewer lines than asked
    // for.
    auto first = lines.size() - std::min(count, lines.size());
    for (auto i = first; i < lines.size(); ++i) {
        if (i > first) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string section(std::string_view header, const std::filesystem::path& path, std::size_t count) {
    // The header is written even when the file is missing, as tail() then gives "".
    return fmt::format("\n\n{}\n{}", header, tail(path, count));
}

void show_notice(App& app) {
    auto shown = widget::show_if_free(app, widget::Done{"Diagnostics copiés"});
    if (!shown) return;
    (void)app.state<State>().tasks.spawn("diagnostics notice", [&app, shown = *shown](std::stop_token stop) {
        (void)widget::idle_after(app, shown, notice_time, std::move(stop));
    });
}

}  // namespace

State& install(App& app) { return app.manage<State>(); }

void stop(App& app) { app.state<State>().tasks.stop(); }

std::string environment_line(bool accessibility) {
    auto config = AgentConfig::load();
    return fmt::format(
        "Quorvel Agent {} · linux x86_64 · environment {} · signed in: {} · transcriber: {} · keepAudio: {} · "
        "accessibility: {}",
        build::version, config.environment.value_or("prod"), auth::has_session(config), config.transcriber,
        config.keep_audio, accessibility);
}

void log_startup(bool accessibility) { log::info(log_target, "start: {}", environment_line(accessibility)); }

std::optional<std::filesystem::path> log_dir() { return paths::log_folder(); }

std::string tail(const std::filesystem::path& path, std::size_t count) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.ok() || count == 0) return {};
    auto end = end_of(file, count);
    // A line may hold broken bytes and a chunk may start inside a character, so the text is
    // repaired before it is split.
    if (!text::is_valid_utf8(end)) end = text::make_valid_utf8(end);
    return joined_last(lines_of(end), count);
}

std::string without_secrets(std::string text) {
    // A key that names a secret, then its value: JSON ("password":"x"), a query (code=x) or a header (Bearer x).
    // A quoted value goes up to its closing quote, blanks, commas and escaped quotes included, but never past its
    // line; a bare one up to what ends a query or a JSON value.
    constexpr std::string_view secret_key =
        R"re((?i)("?(?:[a-z_]*token|code|code_verifier|verifier|password|secret)"?\s*[:=]\s*)re";
    // The group opened in secret_key closes here after the opening quote, so $1 keeps key and
    // quote, and the closing quote is not matched: "password":"a,b" becomes "password":"[masqué]".
    static const regex::Regex quoted(fmt::format(R"re({}")(?:[^"\\\r\n]++|\\.)*+)re", secret_key));
    // Needs a first character other than a quote, so values masked by the pattern above are not
    // matched again. In code=x&state=y it stops at the "&" and state=y stays. The doubled brace is
    // fmt's escape for a single one.
    static const regex::Regex bare(fmt::format(R"re({})[^"&\s,;}}]+)re", secret_key));
    static const regex::Regex bearer(R"re((?i)(bearer\s+)[^\s"]+)re");
    (void)quoted.replace_all_in(text, fmt::format("$1{}", masked));
    (void)bare.replace_all_in(text, fmt::format("$1{}", masked));
    (void)bearer.replace_all_in(text, fmt::format("$1{}", masked));
    auto token = AgentConfig::load().api_token;
    // The minimum length keeps a short token from blotting out ordinary text. It also excludes an
    // empty one, which find would match at every position, so the loop would never end.
    if (token && token->size() >= 8) {
        for (auto at = text.find(*token); at != std::string::npos; at = text.find(*token, at))
            text.replace(at, token->size(), masked);
    }
    return text;
}

std::string text(const Facts& facts) {
    // Masking is applied to the assembled text at both returns, so a new section must be added
    // before the last one.
    auto out = environment_line(facts.accessibility);
    auto folder = log_dir();
    if (!folder) return without_secrets(std::move(out));
    out += fmt::format(" · SpeechMike: {}", facts.microphone.value_or("none"));
    out +=
        section(fmt::format("== {} (last {} lines) ==", log_file_name, log_lines), *folder / log_file_name, log_lines);
    out += section(fmt::format("== insertions.jsonl (last {}) ==", insertion_lines), *folder / "insertions.jsonl",
                   insertion_lines);
    // tail() drops the final line feed, so it is put back here.
    out += '\n';
    return without_secrets(std::move(out));
}

void copy(App& app, const Facts& facts, const std::function<bool(const std::string&)>& copy_text) {
    if (!copy_text(text(facts))) {
        log::warn(log_target, "diagnostics not copied to the clipboard");
        // Said, so that whatever the clipboard still holds, maybe a report, is not sent to support for them.
        (void)widget::set_phase_if_free(app, widget::Failed{"Diagnostics non copiés", std::nullopt});
        return;
    }
    log::info(log_target, "diagnostics copied to the clipboard");
    show_notice(app);
}

void open_folder(const std::function<void(const std::string& path)>& open) {
    if (auto folder = log_dir()) open(text::make_valid_utf8(folder->string()));
}

}  // namespace quorvel::diagnostics
