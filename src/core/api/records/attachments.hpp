#pragma once
// Notes and files of a consultation. On the server both are items of the report's "attachments" array: notes
// with "type" "note", files with "image" or "file".
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"

namespace quorvel::api {

struct Note {
    std::string id;
    std::string content;
    std::string createdAt;

    // A new note; the content is kept exactly as given.
    static Note create(std::string content, const Clock& clock);
    // None when the item has no string "id".
    static std::optional<Note> from_json(const json::Json& item);
    // Exactly "content", "createdAt", "id" and "type": "note".
    json::Json to_json() const;

    bool operator==(const Note&) const = default;
};

struct Attachment {
    std::string id;
    std::string filename;
    std::string mimeType;
    std::string status;
    std::string transcript;
    std::string createdAt;
    std::optional<std::string> role;
    bool isImage = false;

    // A new attachment in status "processing"; an image when the type begins with "image/".
    static Attachment create(std::string filename, std::string mime_type, const Clock& clock);
    static std::optional<Attachment> from_json(const json::Json& item);
    // The transcript stays on the server's side and is never written.
    json::Json to_json() const;
    // "attachments/{reportId}/{id}/{safe file name}".
    std::string storage_path(std::string_view report_id) const;

    bool operator==(const Attachment&) const = default;
};

// The file name reduced to ASCII letters, digits, '-', '.' and single '_', for storage keys.
std::string safe_file_name(std::string_view filename);

// The MIME type of a file that may be attached, from its extension; none for any other file.
std::optional<std::string> attachment_mime_type(std::string_view filename);

// The server's attachment items with the local notes merged in: a removed item disappears, a note known to the
// server replaces its item in place, new notes follow in local order. Every other item, with every key the agent
// does not know, stays as the server sent it and where it was.
std::vector<json::Json> merge_notes(std::span<const json::Json> server_items, std::span<const Note> notes,
                                    std::span<const std::string> removed_ids);

// The attachments of a report created at once: the notes, then `extra_text` as one more note; none when empty.
std::optional<json::Json> note_attachments(std::span<const Note> notes, const std::optional<std::string>& extra_text,
                                           const std::string& created_at);

}  // namespace quorvel::api
