// A program that answers in lines, read with deadlines.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "desktop/process.hpp"

namespace quorvel::desktop {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<LineProcess> shell(const std::string& script) {
    return LineProcess::start("/bin/sh", {"-c", script}).value();
}

LineProcess::Deadline in(std::chrono::milliseconds limit) { return std::chrono::steady_clock::now() + limit; }

TEST(LineProcess, ReadsLinesHoweverTheyArriveAndWhatItWasSent) {
    // Two lines in one write, then one line in two writes, then the line it was sent.
    auto program = shell("printf 'one\\ntwo\\nthr'; sleep 0.05; printf 'ee\\n'; read line; echo \"got $line\"");
    EXPECT_EQ(program->read_line(in(5000ms)), "one");
    EXPECT_EQ(program->read_line(in(5000ms)), "two");
    EXPECT_EQ(program->read_line(in(5000ms)), "three");
    ASSERT_TRUE(program->write_line(R"({"call":"answers"})", in(5000ms)));
    EXPECT_EQ(program->read_line(in(5000ms)), R"(got {"call":"answers"})");
}

TEST(LineProcess, TellsAnEndFromALateLine) {
    auto ends = shell("printf 'half a line'");
    EXPECT_EQ(ends->read_line(in(5000ms)).error(), LineProcess::NoLine::closed);

    auto hangs = shell("printf 'half a line'; exec sleep 60");
    EXPECT_EQ(hangs->read_line(in(50ms)).error(), LineProcess::NoLine::late);
}

// Writing to a program that has gone is an error, never a SIGPIPE; the program is reaped when the object goes.
TEST(LineProcess, WritingToAProgramThatEndedFailsQuietly) {
    auto program = shell("exit 0");
    EXPECT_EQ(program->read_line(in(5000ms)).error(), LineProcess::NoLine::closed);
    auto pid = program->pid();
    EXPECT_FALSE(program->write_line("more", in(5000ms)));
    program.reset();
    EXPECT_NE(::kill(pid, 0), 0) << "reaped";
}

TEST(LineProcess, AProgramThatCannotStartIsAnError) {
    auto started = LineProcess::start("/nonexistent/reader", {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().rfind("/nonexistent/reader : ", 0), 0u) << started.error();
}

}  // namespace
}  // namespace quorvel::desktop
