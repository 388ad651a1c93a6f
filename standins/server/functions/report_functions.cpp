/*
 * Answers the report, page and audio calls from the server's store, with scripted texts where
 * something would be heard or written. install_report_functions builds one Reports and shares it
 * among the handlers, which check the body and leave most of the work to it. Calls that write into
 * a report pass through writing_report, which settles the account before the handler runs, while
 * the reading calls filter with seen_by. No timer runs: processReport notes a due time, and the
 * first getReport or getReports to read the report after that completes it.
 */
#include "standins/server/functions/report_functions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>

#include "base/text.hpp"

namespace quorvel::standin {
namespace {

using json::Json;

// ISO time of the stand-in's own records, from the calendar clock.
std::string iso(const Clock& clock) {
    using namespace std::chrono;
    auto ms = floor<milliseconds>(clock.wall_now());
    // floor goes down to the earlier day even before 1970, where a cast would go towards zero and
    // leave a negative time of day: one millisecond before 1970 gives 1969-12-31 and 23:59:59.999.
    // The fixed widths let these strings sort in order of time.
    auto day = floor<days>(ms);
    year_month_day date{day};
    hh_mm_ss time{ms - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

Reply ok() { return Reply::json({{"ok", true}}); }
Reply missing_id() { return Reply::error(400, "reportId requis"); }
Reply not_found() { return Reply::error(404, "rapport introuvable"); }

// Where the store keeps the account that each report belongs to, by report id.
constexpr std::string_view owners_key = "reportOwners";

// What the report functions share: the store, the clock and when each report being written is done.
struct Reports {
    Reports(Server& server, Clock& clock, Duration writing_time, bool accounts_apart)
        : server(server), clock(clock), writing_time(writing_time), accounts_apart(accounts_apart) {}

    Server& server;
    Clock& clock;
    Duration writing_time;
    bool accounts_apart;
    // Due times by report id, kept outside the reports so that no reply carries them. An entry
    // lasts from start_writing until finish_if_due takes it out.
    Guarded<std::map<std::string, TimePoint>> writing;

    // The account whose reports the request's session sees; empty, for every report, unless accounts are apart.
    std::string viewer(const Request& request) { return accounts_apart ? viewer_of(server, request) : std::string(); }
    // Whether the viewer may write into the report; a report it makes becomes its account's.
    bool claim(const std::string& id, const std::string& viewer) {
        // Without a viewer no owner is noted, so a report made this way is open to every account.
        if (viewer.empty()) return true;
        return server.store().with([&](Store& store) {
            if (!seen_by(store, id, viewer)) return false;
            auto& owners = store.extra[std::string(owners_key)];
            if (!owners.is_object()) owners = Json::object();
            // Only an id with neither a report nor an owner gets one. A report already stored
            // without an owner stays open to all viewers, even after one of them writes into it.
            // The owner is noted before the handler creates the report.
            if (!store.reports.contains(id) && !owners.contains(id)) owners[id] = viewer;
            return true;
        });
    }

    // Moves a report whose writing time has passed to "completed" with the scripted text.
    void finish_if_due(const std::string& id, Json& report) {
        // Taking the entry out makes completion happen once. A report asked for at 10 s with a
        // writing time of 6 s is due at 16 s: a read at 15.9 s leaves it "processing", one at 16 s
        // completes it. "finishedAt" is the time of that read, not the due time. search and
        // page_reports do not come through here, so they see the old content until getReport or
        // getReports has read the report.
        auto due = writing.with([&](auto& all) -> std::optional<TimePoint> {
            auto found = all.find(id);
            if (found == all.end() || clock.now() < found->second) return std::nullopt;
            all.erase(found);
            return clock.now();
        });
        if (!due) return;
        report["status"] = "completed";
        report["content"] = scripted_report;
        report["generationMeta"] = {{"finishedAt", iso(clock)}};
    }

    Json report_reply(const std::string& id, const std::string& viewer) {
        return server.store().with([&](Store& store) {
            auto found = store.reports.find(id);
            // A report of another account gets the same null as an id that does not exist, so the
            // reply does not tell them apart.
            if (found == store.reports.end() || !seen_by(store, id, viewer)) return Json{{"report", nullptr}};
            finish_if_due(id, found->second);
            return Json{{"report", found->second}};
        });
    }

    // Creates the report when it is new, then sets every key of the body on it ("attachments" replaced whole).
    void set_report(const std::string& id, const Json& body) {
        server.store().with([&](Store& store) {
            auto& report = store.reports[id];
            // operator[] makes a null entry for an unknown id, and that null is what marks the
            // report as new. The defaults come before the loop, so a "status" in the body replaces
            // "pending". Keys that the body leaves out keep their values.
            if (report.is_null()) report = {{"id", id}, {"createdAt", iso(clock)}, {"status", "pending"}};
            for (const auto& [key, value] : body.items())
                if (key != "reportId" && key != "removedAttachmentIds") report[key] = value;
        });
    }

    void start_writing(const std::string& id, const Json& body) {
        // The status is set before the due time. In the other order, with a very short writing
        // time, a read between the two steps could complete the report and use up its entry, and
        // "processing" would then be written over it with nothing left to complete it.
        set_report(id,
                   {{"status", "processing"}, {"templateName", json::string_at(body, "templateName").value_or("")}});
        // Asking again for the same report replaces its due time, so the wait starts over.
        writing.with([&](auto& all) { all[id] = clock.now() + writing_time; });
    }

    void add_audio(const std::string& id, Json audio) {
        // An audio that comes with its own status is stored as sent, transcript included or not.
        if (!audio.contains("status")) {
            audio["status"] = "processed";  // the server's own transcription, scripted
            audio["transcript"] = scripted_transcript;
        }
        server.store().with([&](Store& store) {
            auto& report = store.reports[id];
            if (report.is_null()) report = {{"id", id}, {"createdAt", iso(clock)}, {"status", "pending"}};
            auto& audios = report["audios"];
            if (!audios.is_array()) audios = Json::array();
            // The id is read before the audio is moved into the store below.
            auto audio_id = audio.value("id", "");
            auto kept = Json::array();
            // An audio sent again under the same id replaces the earlier one and goes to the end:
            // with a and b kept, sending a gives b, a. Entries that are not objects are left in
            // place.
            for (auto& item : audios)
                if (!item.is_object() || item.value("id", "") != audio_id) kept.push_back(std::move(item));
            kept.push_back(audio);
            audios = std::move(kept);
            // The report gets a copy and store.audios takes the original, so a later change to one
            // does not show in the other.
            store.audios[audio_id] = std::move(audio);
        });
    }

    Json all_reports(const std::string& viewer) {
        return server.store().with([&](Store& store) {
            auto list = Json::array();
            for (auto& [id, report] : store.reports) {
                if (!seen_by(store, id, viewer)) continue;
                // This can change the stored report, so it comes before the copy into the list and
                // the store is not taken as const here.
                finish_if_due(id, report);
                list.push_back(report);
            }
            return Json{{"reports", std::move(list)}};
        });
    }

    Json search(std::string_view query, const std::string& viewer) {
        auto wanted = text::to_lower(query);
        return server.store().with([&](const Store& store) {
            auto ids = Json::array();
            for (const auto& [id, report] : store.reports) {
                if (!seen_by(store, id, viewer)) continue;
                // The line break keeps a word from matching across the two texts: the title
                // "Bilan" and the content "final" do not answer the query "lanfi".
                auto haystack = text::to_lower(json::string_at(report, "title").value_or("") + "\n" +
                                               json::string_at(report, "content").value_or(""));
                // An empty query would be found in any text, so it is made to match nothing.
                if (!wanted.empty() && haystack.find(wanted) != std::string::npos) ids.push_back(id);
            }
            return Json{{"reportIds", std::move(ids)}};
        });
    }

    Json page_reports(const std::string& url, const std::string& viewer) {
        return server.store().with([&](const Store& store) {
            auto list = Json::array();
            for (const auto& [id, report] : store.reports) {
                if (!seen_by(store, id, viewer)) continue;
                // A report without pages gives an empty array here, whose life the reference
                // extends to the end of the loop's turn. The address has to match exactly.
                const auto& pages = report.contains("pageUrls") ? report["pageUrls"] : Json::array();
                if (std::find(pages.begin(), pages.end(), Json(url)) == pages.end()) continue;
                Json item = {{"reportId", id}, {"owner", "standin"}, {"mine", true}};
                if (report.contains("title")) item["title"] = report["title"];
                if (report.contains("templateKey")) item["templateKey"] = report["templateKey"];
                list.push_back(std::move(item));
            }
            return Json{{"reports", std::move(list)}};
        });
    }
};

// Every handler needs the report id of its body; without one it refuses as a server would.
template <class Fn>
Handler with_report_id(Fn fn) {
    // The handler keeps its own copy of fn. A missing id and an empty one are both answered 400
    // before fn runs.
    return [fn](const Request& request) {
        auto body = request.json();
        auto id = json::string_at(body, "reportId");
        if (!id || id->empty()) return missing_id();
        return fn(*id, body);
    };
}

// A handler that writes into the report of its body's id. A report of another account is not there for the
// session: it is answered as not found, and the report stays as it was.
template <class Fn>
Handler writing_report(const std::shared_ptr<Reports>& reports, Fn fn) {
    // A body without an id skips the claim and goes on to with_report_id, which answers 400. With
    // accounts apart, a report made by account A answers 404 to a session of account B, and the
    // handler does not run.
    return [reports, written = with_report_id(fn)](const Request& request) {
        auto id = json::string_at(request.json(), "reportId");
        if (id && !reports->claim(*id, reports->viewer(request))) return not_found();
        return written(request);
    };
}

void install_report_calls(Server& server, const std::shared_ptr<Reports>& reports) {
    server.on("getReport", [reports](const Request& request) {
        // This handler is built and called within one expression, so capturing the request by
        // reference does not outlive it.
        return with_report_id([&](const std::string& id, const Json&) {
            return Reply::json(reports->report_reply(id, reports->viewer(request)));
        })(request);
    });
    server.on("getReports", [reports](const Request& request) {
        return Reply::json(reports->all_reports(reports->viewer(request)));
    });
    server.on("setReport", writing_report(reports, [reports](const std::string& id, const Json& body) {
                  reports->set_report(id, body);
                  return ok();
              }));
    server.on("deleteReport", writing_report(reports, [reports](const std::string& id, const Json&) {
                  // Deleting only sets a mark: the report stays in the store, and getReports goes
                  // on listing it with its "deletedAt".
                  reports->set_report(id, {{"deletedAt", iso(reports->clock)}});
                  return ok();
              }));
    server.on("processReport", writing_report(reports, [reports](const std::string& id, const Json& body) {
                  reports->start_writing(id, body);
                  return ok();
              }));
    server.on("searchReports", [reports](const Request& request) {
        return Reply::json(
            reports->search(json::string_at(request.json(), "query").value_or(""), reports->viewer(request)));
    });
}

void install_page_calls(Server& server, const std::shared_ptr<Reports>& reports) {
    server.on("linkReportPage", writing_report(reports, [reports](const std::string& id, const Json& body) {
                  reports->server.store().with([&](Store& store) {
                      auto& pages = store.reports[id]["pageUrls"];
                      if (!pages.is_array()) pages = Json::array();
                      // The same address linked twice is kept twice; page_reports only looks for a
                      // first match, so it still lists the report once.
                      pages.push_back(json::string_at(body, "url").value_or(""));
                  });
                  return ok();
              }));
    server.on("findPageReports", [reports](const Request& request) {
        return Reply::json(
            reports->page_reports(json::string_at(request.json(), "url").value_or(""), reports->viewer(request)));
    });
    server.on("identifyPatientOnPage", [](const Request& request) {
        if (json::string_at(request.json(), "pageText").value_or("").empty()) return Reply::json(Json::object());
        return Reply::json({{"lastName", "Exemple"}, {"firstName", "Patient"}, {"birthDate", "01.01.1970"}});
    });
}

void install_audio_calls(Server& server, const std::shared_ptr<Reports>& reports) {
    server.on("setReportAudio", writing_report(reports, [reports](const std::string& id, const Json& body) {
                  auto audio = body.contains("audio") ? body["audio"] : Json();
                  // add_audio replaces and files by this id, so an audio without one is refused
                  // before it is stored.
                  if (!json::string_at(audio, "id")) return Reply::error(400, "audio.id requis");
                  reports->add_audio(id, std::move(audio));
                  return ok();
              }));
    // Nothing is stored here, so the id is required but no account is checked or claimed.
    server.on("transcribeAudioSegment", with_report_id([](const std::string&, const Json&) {
                  return Reply::json({{"ok", true}, {"transcript", scripted_transcript}});
              }));
    server.on("processAttachment", writing_report(reports, [reports](const std::string& id, const Json& body) {
                  auto attachment_id = json::string_at(body, "attachmentId").value_or("");
                  reports->server.store().with([&](Store& store) {
                      auto report = store.reports.find(id);
                      if (report != store.reports.end() && report->second.contains("attachments"))
                          for (auto& item : report->second["attachments"])
                              if (item.is_object() && item.value("id", "") == attachment_id)
                                  item["status"] = "processed";
                      // The body is kept even when the report or the attachment is unknown; a
                      // later body for the same attachment replaces it.
                      store.attachments[attachment_id] = body;
                  });
                  return ok();
              }));
    // Direct transcription, at the address that tests give as the client's "apiUrl".
    server.on("transcribe", [](const Request& request) {
        auto body = request.json();
        if (!json::string_at(body, "audioBase64") && !json::string_at(body, "storagePath"))
            return Reply::error(400, "audioBase64 ou storagePath requis");
        return Reply::json({{"transcript", scripted_transcript}});
    });
}

}  // namespace

// Reports are open unless an owner is on record. With r1 owned by A, viewer B does not see r1 but
// does see r2, which has no owner.
bool seen_by(const Store& store, const std::string& report_id, const std::string& viewer) {
    if (viewer.empty()) return true;
    auto owners = store.extra.find(std::string(owners_key));
    if (owners == store.extra.end()) return true;
    auto owner = json::string_at(owners->second, report_id);
    return !owner || *owner == viewer;
}

void install_report_functions(Server& server, ReportOptions options) {
    // Reports keeps a reference to the clock, so a clock given in the options must live as long as
    // the handlers can run. The handlers share ownership of Reports itself.
    auto* clock = options.clock != nullptr ? options.clock : &real_clock();
    auto reports = std::make_shared<Reports>(server, *clock, options.writing_time, options.accounts_apart);
    install_report_calls(server, reports);
    install_page_calls(server, reports);
    install_audio_calls(server, reports);
    install_page_audio_functions(server, options.accounts_apart);
}

}  // namespace quorvel::standin
