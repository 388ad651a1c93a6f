#include "desktop/desktop_entry.hpp"

#include <fmt/format.h>

#include <sstream>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace quorvel::desktop {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view mime_type = "x-scheme-handler/quorvel-agent";

// A value as the file format writes it: a backslash doubled, and a line break, a carriage return or a tab as its
// escape, so that no path can end the line and begin a key of its own.
std::string escaped_value(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\r': escaped += "\\r"; break;
            case '\t': escaped += "\\t"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// Quoted for the Exec key: inside double quotes, '"', '`', '$' and '\' take a backslash, the file format's own
// escaping comes on top, and a literal '%' is written "%%" lest it read as a field code.
std::string quoted(const std::string& path) {
    std::string inner;
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') inner += '\\';
        if (c == '%') inner += '%';
        inner += c;
    }
    return "\"" + escaped_value(inner) + "\"";
}

std::string entry_text(const fs::path& program, std::string_view arguments, bool scheme) {
    std::string text = "[Desktop Entry]\nType=Application\nName=Quorvel Agent\nComment=Dictée médicale\n";
    text += "Exec=" + exec_line(program, arguments) + "\n";
    auto icon = program.parent_path().parent_path() / "Resources" / "quorvel-agent.png";
    text += "Icon=" + escaped_value(icon.string()) + "\n";
    text += "Terminal=false\n";
    if (scheme) text += fmt::format("MimeType={};\nNoDisplay=true\n", mime_type);
    return text;
}

// An entry starts what its Exec names: without a whole path to this program, it would start nothing, or whatever a
// relative name finds from the session's folder.
Result<void, std::string> check_program(const fs::path& program) {
    if (program.empty()) return fail(std::string("chemin du programme inconnu"));
    if (!program.is_absolute()) return fail(fmt::format("chemin du programme incomplet : {}", program.string()));
    return {};
}

Result<void, std::string> write_entry(const fs::path& path, const std::string& text) {
    if (auto written = files::write_atomic(path, text, 0644); !written)
        return fail(fmt::format("{} : {}", path.string(), written.error().message()));
    return {};
}

// mimeapps.list with the scheme's default set to the agent, every other line kept.
std::string with_default(const std::optional<std::string>& current) {
    std::istringstream in(current.value_or(""));
    std::string line, out, section;
    bool placed = false;
    auto ours = fmt::format("{}={};", mime_type, entry_name);
    while (std::getline(in, line)) {
        if (line.starts_with('[')) {
            if (section == "[Default Applications]" && !placed) out += ours + "\n", placed = true;
            section = line;
        } else if (section == "[Default Applications]" && line.starts_with(std::string(mime_type) + "=")) {
            continue;
        }
        out += line + "\n";
    }
    if (section == "[Default Applications]" && !placed) out += ours + "\n", placed = true;
    if (!placed) out += "[Default Applications]\n" + ours + "\n";
    return out;
}

// The session's own settings turn an entry off without removing it: the freedesktop key "Hidden", or GNOME's.
bool turned_off(const std::string& entry) {
    std::istringstream in(entry);
    std::string line;
    bool main_group = false;
    while (std::getline(in, line)) {
        auto trimmed = text::trim(line);
        if (trimmed.starts_with('[')) main_group = trimmed == "[Desktop Entry]";
        auto equals = trimmed.find('=');
        if (!main_group || equals == std::string_view::npos) continue;
        auto key = text::trim(trimmed.substr(0, equals));
        auto value = text::trim(trimmed.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return true;
    }
    return false;
}

}  // namespace

std::string exec_line(const fs::path& program, std::string_view arguments) {
    auto line = quoted(program.string());
    if (!arguments.empty()) line += " " + std::string(arguments);
    return line;
}

Result<void, std::string> register_url_scheme(const fs::path& program) {
    auto data = paths::data_home();
    auto config = paths::config_home();
    if (!data || !config) return fail(std::string("pas de dossier personnel"));
    TRY(check_program(program));
    TRY(write_entry(*data / "applications" / entry_name, entry_text(program, "%u", true)));
    auto list = *config / "mimeapps.list";
    // Other programs write this file too, and know nothing of our locks: read it, then replace it whole.
    auto current = files::read(list);
    if (!current && !current.error().missing())
        return fail(fmt::format("{} : {}", list.string(), current.error().message()));
    TRY(write_entry(list, with_default(current ? std::optional<std::string>(*current) : std::nullopt)));
    return {};
}

fs::path LoginItem::default_place() {
    auto config = paths::config_home();
    return config ? *config / "autostart" / entry_name : fs::path();
}

Result<bool, std::string> LoginItem::enabled() const {
    if (entry_.empty()) return fail(std::string("pas de dossier personnel"));
    std::error_code error;
    bool exists = fs::exists(entry_, error);
    if (error) return fail(fmt::format("{} : {}", entry_.string(), error.message()));
    if (!exists) return false;
    auto entry = files::read(entry_);
    if (!entry) return fail(fmt::format("{} : {}", entry_.string(), entry.error().message()));
    return !turned_off(*entry);
}

Result<void, std::string> LoginItem::enable(const fs::path& program) const {
    if (entry_.empty()) return fail(std::string("pas de dossier personnel"));
    TRY(check_program(program));
    return write_entry(entry_, entry_text(program, {}, false));
}

Result<void, std::string> LoginItem::disable() const {
    if (entry_.empty()) return fail(std::string("pas de dossier personnel"));
    std::error_code error;
    fs::remove(entry_, error);
    if (error) return fail(fmt::format("{} : {}", entry_.string(), error.message()));
    return {};
}

}  // namespace quorvel::desktop
