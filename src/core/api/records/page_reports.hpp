#pragma once
// Reports that the server finds for the web page in front. Unlike the other readers of server replies, these
// are strict: a missing required key or a value of the wrong type fails the record, and a list fails with its
// first bad item. A record may also come as an array of its values, in the order of its fields.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvel::api {

// The reader's explanation, for the log.
using ReadError = std::string;

struct PageReport {
    std::string reportId;
    std::string owner;
    bool mine = false;
    std::optional<std::string> title;
    std::optional<std::string> templateKey;

    bool operator==(const PageReport&) const = default;
};

struct PageAudio {
    std::string audioId;
    std::string createdAt;
    std::optional<std::uint64_t> durationMs;
    std::string url;

    bool operator==(const PageAudio&) const = default;
};

struct PageAudioReport {
    std::string reportId;
    std::optional<std::string> title;
    std::string createdAt;
    std::vector<PageAudio> audios;

    bool operator==(const PageAudioReport&) const = default;
};

Result<std::vector<PageReport>, ReadError> read_page_reports(const json::Json& list);
Result<std::vector<PageAudioReport>, ReadError> read_page_audio_reports(const json::Json& list);

// Keys in field order, absent values as null.
json::OrderedJson to_json(const PageAudio& audio);
json::OrderedJson to_json(const PageAudioReport& report);
// Compact JSON of the list, as the widget page receives it.
std::string write_page_audio_reports(const std::vector<PageAudioReport>& reports);

}  // namespace quorvel::api
