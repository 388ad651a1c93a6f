#include "desktop/desktop_entry.hpp"

#include <fmt/format.h>

#include <sstream>

#include "base/files.hpp"
#include "base/paths.hpp"

namespace quorvel::desktop {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view mime_type = "x-scheme-handler/quorvel-agent";

// Quoted for the Exec key: inside double quotes, '"', '`', '$' and '\' take a backslash, the file format's own
// escaping doubles every backslash again, and a literal '%' is written "%%" lest it read as a field code.
std::string quoted(const std::string& path) {
    std::string inner;
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') inner += '\\';
        if (c == '%') inner += '%';
        inner += c;
    }
    std::string escaped;
    for (char c : inner) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "\"" + escaped + "\"";
}

std::string entry_text(const fs::path& program, std::string_view arguments, bool scheme) {
    std::string text = "[Desktop Entry]\nType=Application\nName=Quorvel Agent\nComment=Dictée médicale\n";
    text += "Exec=" + exec_line(program, arguments) + "\n";
    text += "Icon=" + (program.parent_path().parent_path() / "Resources" / "quorvel-agent.png").string() + "\n";
    text += "Terminal=false\n";
    if (scheme) text += fmt::format("MimeType={};\nNoDisplay=true\n", mime_type);
    return text;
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
    return exists;
}

Result<void, std::string> LoginItem::enable(const fs::path& program) const {
    if (entry_.empty()) return fail(std::string("pas de dossier personnel"));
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
