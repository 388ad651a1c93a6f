#pragma once
// What support asks for: the start line in the log, and a diagnostics text to paste into a message, made of the
// environment line, the end of "agent.log" and the end of "insertions.jsonl". The text never holds a token, a
// sign-in code, a verifier or a password, even when a line of the log should.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/task_list.hpp"

namespace quorvel {
class App;
}

namespace quorvel::diagnostics {

inline constexpr std::size_t log_lines = 300;
inline constexpr std::size_t insertion_lines = 30;
// How long "Diagnostics copiés" shows before the widget goes back to idle.
inline constexpr auto notice_time = std::chrono::milliseconds(2500);

// What the platform tells about the machine, asked by the caller (the diagnostics know no device).
struct Facts {
    bool accessibility = false;             // Trusted for Accessibility, asked without a prompt.
    std::optional<std::string> microphone;  // The connected dictation microphone's model.
};

// "Quorvel Agent {version} · linux x86_64 · environment prod · signed in: true · transcriber: quorvel ·
// keepAudio: true · accessibility: false", from config.json read afresh.
std::string environment_line(bool accessibility);

// Logs "start: " and the environment line.
void log_startup(bool accessibility);

// The log folder; none without a home folder.
std::optional<std::filesystem::path> log_dir();

// The last `count` lines of a text file, joined by "\n" without a final one; a carriage return before a line feed
// is dropped. Reads the file from its end, never the whole of it. A missing or unreadable file gives "".
std::string tail(const std::filesystem::path& path, std::size_t count);

// The diagnostics text, with every secret masked.
std::string text(const Facts& facts);

// Masks the values of tokens, codes, verifiers and passwords, and the session's own token wherever it appears.
std::string without_secrets(std::string text);

// The threads that take the notice away again; they touch the widget, so they end before the App does.
struct State {
    TaskList tasks;
};

State& install(App& app);
// Ends the notice's threads; before the App goes.
void stop(App& app);

// Main thread, once installed: puts the diagnostics text on the clipboard through `copy_text`, logs it, and shows
// "Diagnostics copiés" in the widget for a moment when the widget is free. A copy that answers false (no text on
// the clipboard) shows "Diagnostics non copiés" instead, until the doctor closes it.
void copy(App& app, const Facts& facts, const std::function<bool(const std::string&)>& copy_text);

// Hands the log folder to `open` (the desktop's opener); nothing without a log folder.
void open_folder(const std::function<void(const std::string& path)>& open);

}  // namespace quorvel::diagnostics
