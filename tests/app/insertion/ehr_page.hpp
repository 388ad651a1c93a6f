#pragma once
// A browser EHR page as the linked extension reports it: the screen in front, its form fields and what was
// written into them, and the replay of a mapping. The test changes the page while the agent works, as a doctor
// who opens another record does.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "support/scripted_browser.hpp"

namespace quorvel::testing {

struct EhrPage {
    using Json = json::Json;

    // The "screen" reply's members; null: no page in front.
    Guarded<Json> screen{Json{{"origin", "https://dpi.example"},
                              {"screenKey", "consultation"},
                              {"fieldCount", 4},
                              {"place", "patient-1"},
                              {"titleHash", "t1"}}};
    Guarded<std::vector<Json>> fields;
    // Field ids whose fill the extension cannot confirm.
    Guarded<std::set<std::string>> unverified;
    // What each filled field received, in order.
    Guarded<std::vector<std::pair<std::string, std::string>>> filled;
    // Called after each fill, for a page that changes under the agent.
    using AfterFill = std::function<void(const std::string& id)>;
    Guarded<AfterFill> after_fill;
    // Called as the fields are listed, before the page answers: a page that changes while its boxes are looked up.
    Guarded<std::function<void()>> before_list;
    // The reply to "replayMapping", or none to stay silent; every target ok and verified when not set.
    using Replay = std::function<std::optional<Json>(const Json& request)>;
    Guarded<Replay> replay;
    // The key of the exam that the page shows, for a page of the radiology system; none on any other page.
    Guarded<std::optional<std::string>> exam;

    void set_place(std::string place) {
        screen.with([&](Json& members) { members["place"] = std::move(place); });
    }

    // A free-text box of the page.
    static Json box(std::string id, std::string label, std::string kind = "textarea") {
        return {{"id", std::move(id)}, {"label", std::move(label)}, {"kind", std::move(kind)}};
    }

    ScriptedBrowser::Script script() {
        return [this](const Json& request) -> std::optional<Json> {
            auto op = request.value("op", "");
            if (op == "screen") return with_ok(screen.get());
            if (op == "hasBlocks") return Json{{"ok", true}, {"found", false}};
            if (op == "listFields") {
                if (auto then = before_list.get()) then();
                return Json{{"ok", true}, {"fields", fields.get()}};
            }
            if (op == "openExam") {
                auto key = exam.get();
                return Json{{"ok", true}, {"exam", key ? Json{{"examKey", *key}} : Json()}};
            }
            if (op == "fillFields") return fill(request);
            if (op == "replayMapping") {
                auto scripted = replay.get();
                return scripted ? scripted(request) : all_done(request);
            }
            return Json{{"ok", true}};
        };
    }

private:
    static Json with_ok(Json members) {
        if (members.is_null()) return Json{{"ok", true}};
        members["ok"] = true;
        return members;
    }

    Json fill(const Json& request) {
        auto results = Json::array();
        for (const auto& field : request.value("fields", Json::array())) {
            auto id = field.value("id", "");
            filled.with([&](auto& all) { all.emplace_back(id, field.value("text", "")); });
            bool verified = !unverified.get().contains(id);
            results.push_back({{"id", id}, {"ok", verified}, {"verified", verified}});
            if (auto then = after_fill.get()) then(id);
        }
        return Json{{"ok", true}, {"results", results}};
    }

    static Json all_done(const Json& request) {
        auto results = Json::array();
        for (const auto& target : request.value("targets", Json::array())) {
            Json fill{{"key", target.value("key", "")}, {"ok", true}, {"verified", true}};
            if (target.contains("row")) fill["row"] = target["row"];
            results.push_back(std::move(fill));
        }
        return Json{{"ok", true}, {"results", results}};
    }
};

}  // namespace quorvel::testing
