/*
 * Plain value types that carry an exam and its report between the page operations and their
 * callers. ExamFile and ExamContext also state their JSON form, so one table per type ties the
 * wire keys to the members. The exam key of an ExamContext is what the document operations take to
 * address that exam. DocumentRead and DocumentWrite hold one outcome each in a variant, and the
 * markdown read is the natural expected text of a later write.
 */
#pragma once
// The radiology exam open in the browser, its request documents, and the outcomes of reading and replacing its
// report document.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_record.hpp"

namespace quorvel::web_bridge {

struct ExamFile {
    std::string mime_type;
    std::optional<std::string> filename;
    std::string base64;
    bool operator==(const ExamFile&) const = default;
};

// The quoted keys are the wire names: a member can be renamed freely, a key only together with the
// page's side.
constexpr auto json_record(std::type_identity<ExamFile>) {
    return json::record("ExamFile", json::field("mimeType", &ExamFile::mime_type, json::required),
                        json::field("filename", &ExamFile::filename, json::nullable),
                        json::field("base64", &ExamFile::base64, json::required));
}

struct ExamContext {
    std::string exam_key;
    std::string exam;
    std::optional<std::string> modality;
    std::optional<std::string> patient;
    std::optional<std::string> dossier;
    std::optional<std::string> code;
    std::optional<ExamFile> indication;
    // With two entries here and "indication" set as well, request_files gives two files, not
    // three. Its references point into this object, so they dangle once it is destroyed or this
    // list reallocates.
    std::vector<ExamFile> indications;
    std::optional<std::string> indication_error;

    // Every "indications" document when there are any, else the single "indication", else none; not copied.
    std::vector<std::reference_wrapper<const ExamFile>> request_files() const;
    bool operator==(const ExamContext&) const = default;
};

// Only the key and the exam must be present. The other keys may be null, which counts as absent,
// so a page that knows little still gives a usable context.
constexpr auto json_record(std::type_identity<ExamContext>) {
    return json::record("ExamContext", json::field("examKey", &ExamContext::exam_key, json::required),
                        json::field("exam", &ExamContext::exam, json::required),
                        json::field("modality", &ExamContext::modality, json::nullable),
                        json::field("patient", &ExamContext::patient, json::nullable),
                        json::field("dossier", &ExamContext::dossier, json::nullable),
                        json::field("code", &ExamContext::code, json::nullable),
                        json::field("indication", &ExamContext::indication, json::nullable),
                        json::field("indications", &ExamContext::indications, json::nullable),
                        json::field("indicationError", &ExamContext::indication_error, json::nullable));
}

struct DocumentRead {
    struct Selection {
        std::string text;  // Untrimmed; never only white space.
        std::uint64_t line = 0;
        bool operator==(const Selection&) const = default;
    };
    struct Document {
        std::string markdown;
        std::optional<std::uint64_t> caret_line;
        std::optional<std::uint64_t> caret_column;
        std::optional<Selection> selection;
        bool operator==(const Document&) const = default;
    };
    struct Refused {
        std::string reason;
        bool operator==(const Refused&) const = default;
    };
    // A refusal is a value here, apart from the error of the BridgeResult around it, so callers
    // have both to test. A default-constructed read holds an empty Document, not a refusal.
    std::variant<Document, Refused> value;
    bool operator==(const DocumentRead&) const = default;
};

struct DocumentWrite {
    struct Applied {
        std::uint64_t changed = 0;
        bool operator==(const Applied&) const = default;
    };
    // The page holds another text than the one the new document was computed from.
    struct Conflict {
        std::string document;
        bool operator==(const Conflict&) const = default;
    };
    struct Refused {
        std::string reason;
        bool operator==(const Refused&) const = default;
    };
    // Applied comes first, so a default-constructed write already reads as applied with 0 changes;
    // set the outcome before handing it on.
    std::variant<Applied, Conflict, Refused> value;
    bool operator==(const DocumentWrite&) const = default;
};

struct DocumentPlace {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

}  // namespace quorvel::web_bridge
