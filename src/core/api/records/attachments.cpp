/*
 * Converts notes and attachments to and from the JSON items of a report, names their files for
 * storage and merges local notes into the server's list. The id ties it together: an item without
 * one cannot be read as a Note or an Attachment, and merge_notes() matches by it alone. Items that
 * are not local notes pass through the merge as raw JSON, so fields unknown here survive.
 */
#include "core/api/records/attachments.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.hpp"
#include "core/api/records/ids.hpp"
#include "core/api/records/read.hpp"

namespace quorvel::api {
namespace {

// Accented letters that storage keys keep as their plain letter; every other non-ASCII letter becomes '_'.
char folded(char32_t c) {
    static constexpr std::array<std::pair<std::u32string_view, char>, 9> table{{
        {U"ÀÂÄ", 'A'},
        {U"Ç", 'C'},
        {U"ÈÉÊË", 'E'},
        {U"àáâä", 'a'},
        {U"ç", 'c'},
        {U"èéêë", 'e'},
        {U"íîï", 'i'},
        {U"óôö", 'o'},
        {U"ùúûü", 'u'},
    }};
    for (const auto& [letters, plain] : table)
        if (letters.find(c) != std::u32string_view::npos) return plain;
    // Zero means that the letter has no plain form, and safe_file_name() then tries its other
    // rules.
    return 0;
}

// Works on whole code points: std::isalnum is undefined for values beyond unsigned char and
// depends on the locale.
bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// An item without an id matches nothing, not even an empty id.
bool has_id(const json::Json& item, std::string_view id) { return json::string_at(item, "id") == id; }

}  // namespace

bool has_visible_text(std::string_view text) { return !text::trim(text).empty(); }

Note Note::create(std::string content, const Clock& clock) { return {new_id(), std::move(content), now_iso(clock)}; }

// The item's "type" is not looked at, so the caller has to pick out the notes first.
std::optional<Note> Note::from_json(const json::Json& item) {
    auto id = json::string_at(item, "id");
    if (!id) return std::nullopt;
    return Note{*id, text_at(item, "content"), text_at(item, "createdAt")};
}

json::Json Note::to_json() const {
    return {{"id", id}, {"type", "note"}, {"content", content}, {"createdAt", createdAt}};
}

Attachment Attachment::create(std::string filename, std::string mime_type, const Clock& clock) {
    Attachment attachment;
    attachment.id = new_id();
    // Must come before `mime_type` is moved from below.
    attachment.isImage = mime_type.starts_with("image/");
    attachment.filename = std::move(filename);
    attachment.mimeType = std::move(mime_type);
    attachment.status = "processing";
    attachment.createdAt = now_iso(clock);
    return attachment;
}

std::optional<Attachment> Attachment::from_json(const json::Json& item) {
    auto id = json::string_at(item, "id");
    if (!id) return std::nullopt;
    Attachment attachment;
    attachment.id = *id;
    attachment.filename = text_at(item, "filename");
    attachment.mimeType = text_at(item, "mimeType");
    attachment.status = text_at(item, "status");
    attachment.transcript = text_at(item, "transcript");
    attachment.createdAt = text_at(item, "createdAt");
    attachment.role = json::string_at(item, "role");
    // Taken from "type", not from the MIME type as in create(); an item without a type is written
    // back as "file".
    attachment.isImage = json::string_at(item, "type") == "image";
    return attachment;
}

json::Json Attachment::to_json() const {
    json::Json object = {{"id", id},
                         {"type", isImage ? "image" : "file"},
                         {"mimeType", mimeType},
                         {"filename", filename},
                         {"status", status},
                         {"createdAt", createdAt}};
    // The key is left out when there is no role, rather than written as null.
    if (role) object["role"] = *role;
    return object;
}

std::string Attachment::storage_path(std::string_view report_id) const {
    // The id keeps two files of the same name apart, and safe_file_name() turns a '/' in the name
    // into '_', so it cannot add a path level.
    return "attachments/" + std::string(report_id) + "/" + id + "/" + safe_file_name(filename);
}

// Runs of other characters, '_' included, shrink to a single '_': "Écho (1).pdf" becomes
// "Echo_1_.pdf". An accent stored as a separate combining mark is not folded, so "e" followed by
// one gives "e_".
std::string safe_file_name(std::string_view filename) {
    std::string out;
    for (std::size_t offset = 0; offset < filename.size();) {
        // decode() moves `offset` forward; the loop has no other step.
        char32_t c = text::decode(filename, offset);
        if (char plain = folded(c))
            out += plain;
        else if (is_ascii_alnum(c) || c == '-' || c == '.')
            out += static_cast<char>(c);
        else if (!out.ends_with('_'))
            out += '_';
    }
    // Trims '_' at both ends only. A name such as "***" is a lone '_' by now and becomes empty.
    auto first = out.find_first_not_of('_');
    out = first == std::string::npos ? std::string{} : out.substr(first, out.find_last_not_of('_') - first + 1);
    // "." and ".." would stand for directories in a path.
    if (out.empty() || out == "." || out == "..") return "attachment";
    return out;
}

std::optional<std::string> attachment_mime_type(std::string_view filename) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"heic", "image/heic"},
        {"heif", "image/heic"},
        {"pdf", "application/pdf"},
        {"odt", "application/vnd.oasis.opendocument.text"},
    }};
    // Only what follows the last dot counts, so "a.pdf.zip" has no type here, and neither has a
    // name that ends in a dot.
    auto dot = filename.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto extension = text::to_lower(filename.substr(dot + 1));
    if (extension == "docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    for (const auto& [known, type] : types)
        if (extension == known) return std::string(type);
    return std::nullopt;
}

// The server's order is kept, a local note takes the place of the server item with its id, and
// notes new to the server follow at the end. With A, B, C on the server, local B' and D, and C
// removed, the result is A, B', D.
std::vector<json::Json> merge_notes(std::span<const json::Json> server_items, std::span<const Note> notes,
                                    std::span<const std::string> removed_ids) {
    std::vector<json::Json> merged;
    for (const auto& item : server_items) {
        auto id = json::string_at(item, "id");
        // Items without an id cannot be removed or replaced; they are kept as they came.
        if (id && std::ranges::find(removed_ids, *id) != removed_ids.end()) continue;
        auto local = id ? std::ranges::find(notes, *id, &Note::id) : notes.end();
        merged.push_back(local != notes.end() ? local->to_json() : item);
    }
    // Searches the server's items, not `merged`: a note just dropped as removed is still found
    // there and so is not added again.
    for (const auto& note : notes)
        if (std::ranges::none_of(server_items, [&](const json::Json& item) { return has_id(item, note.id); }))
            merged.push_back(note.to_json());
    return merged;
}

std::optional<json::Json> note_attachments(std::span<const Note> notes, const std::optional<std::string>& extra_text,
                                           const std::string& created_at) {
    auto items = json::Json::array();
    for (const auto& note : notes) items.push_back(note.to_json());
    // The extra text gets a new id at each call, so building the list twice gives two different
    // notes. An empty text that is present still makes a note.
    if (extra_text) items.push_back(Note{new_id(), *extra_text, created_at}.to_json());
    if (items.empty()) return std::nullopt;
    return items;
}

}  // namespace quorvel::api
