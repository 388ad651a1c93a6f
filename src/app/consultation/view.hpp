#pragma once
// What the widget's consultation panel shows: the current consultation's label and marks, its report card, its
// pending cards and its material, one NoteView a note, file or audio.
#include <optional>
#include <string>
#include <vector>

#include "app/consultation/consultation.hpp"
#include "app/widget/view.hpp"
#include "base/json.hpp"

namespace quorvel::consultation {

struct NoteView {
    std::string id;
    std::string kind;  // "note", "image", "file", "audio".
    std::string text;
    std::string display;
    std::optional<std::string> name;
    std::optional<std::string> status;
    std::string created_at;
    bool operator==(const NoteView&) const = default;
};

struct ReportCard {
    std::string html;
    bool open = false;
    bool operator==(const ReportCard&) const = default;
};

struct ConsultationView {
    std::string label;
    bool unsaved = false;
    bool written = false;
    std::vector<NoteView> notes;
    std::optional<std::string> editing;
    bool expanded = true;
    std::size_t pending_audios = 0;
    std::vector<PendingCard> pending;
    std::optional<ReportCard> report;
    bool draft = false;
    bool added_open = false;
    bool operator==(const ConsultationView&) const = default;
};

json::OrderedJson to_json(const NoteView& note);
json::OrderedJson to_json(const PendingCard& card);
json::OrderedJson to_json(const ConsultationView& view);

// The material of one consultation: notes, files, server audios and local audios, stably sorted by time.
std::vector<NoteView> cards(const Consultation& record);
// "Audio 1:05"; "Audio" without a duration.
std::string audio_name(const std::optional<std::uint64_t>& duration_ms);

// The panel of the current consultation; none when no consultation is current.
std::optional<ConsultationView> view(App& app);
// Registers the cache of renderings that view() uses; once, at install.
void keep_renderings(App& app);
// The view as the widget's builder takes it: the JSON and the counts it sizes the panel by.
std::optional<widget::ConsultationInput> panel(App& app);

}  // namespace quorvel::consultation
