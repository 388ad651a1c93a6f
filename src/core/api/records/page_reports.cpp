/*
 * Reads report lists strictly and writes audio reports back as JSON. Each record is wrapped in a
 * reader that first checks its shape and then hands out typed fields one by one. The first failure
 * travels up through TRY, so a caller gets either the complete list or one message. Writing uses
 * ordered objects, so the order of the assignments is the order of the keys in the text.
 */
#include "core/api/records/page_reports.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <string_view>

namespace quorvel::api {
namespace {

// One record being read, by key from an object or by position from an array.
class Strict {
public:
    // The order of the names is part of the format: for a record that comes as an array, a name's
    // index is the position of its value.
    Strict(const json::Json& value, std::initializer_list<std::string_view> fields) : value_(value), fields_(fields) {}

    // Must pass before a field is read, because find relies on it. Keys of an object that no
    // reader asks for are ignored. A short array is accepted and its missing tail reads as absent:
    // ["r1"] is a page report with id "r1", an empty owner, mine false and no title. A missing
    // required field fails later, by name.
    Result<void, ReadError> check_shape() const {
        if (value_.is_object()) return {};
        if (value_.is_array() && value_.size() <= fields_.size()) return {};
        if (value_.is_array())
            return fail(fmt::format("invalid length {}, expected {}", value_.size(), fields_.size()));
        return fail(ReadError("invalid type: expected a record"));
    }

    Result<std::string, ReadError> text(std::string_view key) const {
        const auto* value = find(key);
        if (value == nullptr) return fail(fmt::format("missing field `{}`", key));
        if (!value->is_string()) return fail(wrong(key, "a string"));
        return value->get<std::string>();
    }
    // Only an absent key gives the empty string; a null is present and fails as a wrong type. The
    // same holds for flag_or_false, while the optional readers take null as absent.
    Result<std::string, ReadError> text_or_empty(std::string_view key) const {
        return find(key) == nullptr ? std::string{} : text(key);
    }
    Result<std::optional<std::string>, ReadError> optional_text(std::string_view key) const {
        const auto* value = find(key);
        if (value == nullptr || value->is_null()) return std::optional<std::string>{};
        if (!value->is_string()) return fail(wrong(key, "a string"));
        return std::optional<std::string>(value->get<std::string>());
    }
    Result<bool, ReadError> flag_or_false(std::string_view key) const {
        const auto* value = find(key);
        if (value == nullptr) return false;
        if (!value->is_boolean()) return fail(wrong(key, "a boolean"));
        return value->get<bool>();
    }
    Result<std::optional<std::uint64_t>, ReadError> optional_u64(std::string_view key) const {
        const auto* value = find(key);
        if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>{};
        // The parser stores an integer without a minus sign as unsigned, so 1500 passes while -1
        // and 1500.0 fail.
        if (value->is_number_unsigned()) return std::optional<std::uint64_t>(value->get<std::uint64_t>());
        return fail(wrong(key, "an unsigned integer"));
    }
    // The pointer leads into the record itself, so it is valid only as long as the record's JSON
    // value is.
    Result<const json::Json*, ReadError> array(std::string_view key) const {
        const auto* value = find(key);
        if (value == nullptr) return fail(fmt::format("missing field `{}`", key));
        if (!value->is_array()) return fail(wrong(key, "a list"));
        return value;
    }

private:
    const json::Json* find(std::string_view key) const {
        if (value_.is_object()) {
            auto found = value_.find(key);
            return found == value_.end() ? nullptr : &*found;
        }
        // A name that is not in the list ends at fields_.size(), which check_shape has made sure
        // is past the end of the array. On a bare number or string size() is 1, and the indexing
        // below would throw.
        std::size_t position = 0;
        for (auto field : fields_) {
            if (field == key) break;
            ++position;
        }
        return position < value_.size() ? &value_[position] : nullptr;
    }
    static ReadError wrong(std::string_view key, std::string_view expected) {
        return fmt::format("invalid type for `{}`: expected {}", key, expected);
    }

    // A reference, not a copy: the reader must not outlive the value. The functions below create
    // and drop it within one call.
    const json::Json& value_;
    std::vector<std::string_view> fields_;
};

Result<PageReport, ReadError> read_page_report(const json::Json& value) {
    Strict record(value, {"reportId", "owner", "mine", "title", "templateKey"});
    TRY(record.check_shape());
    // Braces evaluate from left to right, so the first bad field in this order is the one
    // reported. The order must also match the struct's members: title and templateKey have the
    // same type, and swapping them would still compile.
    return PageReport{TRY(record.text("reportId")), TRY(record.text_or_empty("owner")),
                      TRY(record.flag_or_false("mine")), TRY(record.optional_text("title")),
                      TRY(record.optional_text("templateKey"))};
}

Result<PageAudio, ReadError> read_page_audio(const json::Json& value) {
    Strict record(value, {"audioId", "createdAt", "durationMs", "url"});
    TRY(record.check_shape());
    return PageAudio{TRY(record.text("audioId")), TRY(record.text("createdAt")), TRY(record.optional_u64("durationMs")),
                     TRY(record.text("url"))};
}

template <class T, class Read>
Result<std::vector<T>, ReadError> read_list(const json::Json& list, Read read) {
    if (!list.is_array()) return fail(ReadError("invalid type: expected a list"));
    std::vector<T> items;
    // The first bad item returns from here and discards the items already read. An empty list
    // gives an empty vector.
    for (const auto& item : list) items.push_back(TRY(read(item)));
    return items;
}

Result<PageAudioReport, ReadError> read_page_audio_report(const json::Json& value) {
    Strict record(value, {"reportId", "title", "createdAt", "audios"});
    TRY(record.check_shape());
    PageAudioReport report;
    report.reportId = TRY(record.text("reportId"));
    report.title = TRY(record.optional_text("title"));
    report.createdAt = TRY(record.text("createdAt"));
    // The inner TRY unwraps the array, the outer one the audios read from it. One bad audio
    // therefore fails its report, and with it the whole list of reports.
    report.audios = TRY(read_list<PageAudio>(*TRY(record.array("audios")), read_page_audio));
    return report;
}

template <class T>
json::OrderedJson or_null(const std::optional<T>& value) {
    return value ? json::OrderedJson(*value) : json::OrderedJson();
}

}  // namespace

Result<std::vector<PageReport>, ReadError> read_page_reports(const json::Json& list) {
    return read_list<PageReport>(list, read_page_report);
}

Result<std::vector<PageAudioReport>, ReadError> read_page_audio_reports(const json::Json& list) {
    return read_list<PageAudioReport>(list, read_page_audio_report);
}

json::OrderedJson to_json(const PageAudio& audio) {
    json::OrderedJson object;
    object["audioId"] = audio.audioId;
    object["createdAt"] = audio.createdAt;
    object["durationMs"] = or_null(audio.durationMs);
    object["url"] = audio.url;
    return object;
}

json::OrderedJson to_json(const PageAudioReport& report) {
    json::OrderedJson object;
    object["reportId"] = report.reportId;
    object["title"] = or_null(report.title);
    object["createdAt"] = report.createdAt;
    // This key must stay the last one added: an ordered object keeps its members in a vector, and
    // a further key could move them and leave the reference dangling. A report without audios gets
    // an empty array, not null.
    auto& audios = object["audios"] = json::OrderedJson::array();
    for (const auto& audio : report.audios) audios.push_back(to_json(audio));
    return object;
}

std::string write_page_audio_reports(const std::vector<PageAudioReport>& reports) {
    auto list = json::OrderedJson::array();
    for (const auto& report : reports) list.push_back(to_json(report));
    return json::dump(list);
}

}  // namespace quorvel::api
