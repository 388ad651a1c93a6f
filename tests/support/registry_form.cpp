/*
 * Answers a scripted browser's requests from state that the test sets, and records the scans and
 * fills it gets. The script runs on the browser's reader thread while the test thread sets answers
 * and reads records, so one mutex guards the fields and the getters return copies. The script
 * holds a plain pointer to the form, which must therefore outlive the browser that uses it.
 */
#include "support/registry_form.hpp"

namespace quorvel::testing {

using json::Json;

Json RegistryForm::patient_page(std::string_view patient) {
    return {{"found", true},
            {"patient", patient},
            {"url", "https://registre.quorvel.example/ecrf/patient"},
            {"nodes", Json::array({"intervention"})},
            {"tabs", Json::array({"Général", "Exploration"})}};
}

void RegistryForm::show(std::optional<Json> context) {
    std::lock_guard lock(mutex_);
    context_ = std::move(context);
}

void RegistryForm::on_round(Round round) {
    std::lock_guard lock(mutex_);
    round_ = std::move(round);
}

void RegistryForm::scan_finds(Json result) {
    std::lock_guard lock(mutex_);
    scan_ = std::move(result);
}

ScriptedBrowser::Script RegistryForm::script() {
    return [this](const Json& request) { return answer(request); };
}

std::vector<Json> RegistryForm::fills() const {
    std::lock_guard lock(mutex_);
    return fills_;
}

std::vector<Json> RegistryForm::scans() const {
    std::lock_guard lock(mutex_);
    return scans_;
}

Json RegistryForm::filled_all(const Json& request) {
    Json results = Json::array();
    for (const auto& step : request["steps"]) {
        auto value = json::string_at(step, "value");
        // An empty value counts as none: a step with "" is reported "unspecified".
        bool has_value = value && !value->empty();
        results.push_back(
            {{"tab", step["tab"]}, {"label", step["label"]}, {"status", has_value ? "filled" : "unspecified"}});
    }
    return {{"results", results}};
}

std::optional<Json> RegistryForm::answer(const Json& request) {
    auto op = request.value("op", "");
    std::unique_lock lock(mutex_);
    if (op == "registryContext") {
        if (!context_) return Json{{"ok", false}, {"error", "unknown-op"}};
        return Json{{"ok", true}, {"result", *context_}};
    }
    if (op == "registryScan") {
        scans_.push_back(request);
        return Json{{"ok", true}, {"result", scan_}};
    }
    if (op != "registryFill") return Json{{"ok", true}};
    fills_.push_back(request);
    // The round is copied and the lock released before the call, so that the test's function may
    // itself use fills() or on_round() without a deadlock. The index counts from 0.
    auto round = round_;
    auto index = fills_.size() - 1;
    lock.unlock();
    auto result = round ? round(request, index) : std::nullopt;
    return Json{{"ok", true}, {"result", result ? *result : filled_all(request)}};
}

}  // namespace quorvel::testing
