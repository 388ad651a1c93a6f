/*
 * Answers "registryFillPlan" from what the test has set, and keeps each request's body for the
 * test to read. One mutex guards all this state, because the test and the server's handlers both
 * reach it. The handler holds `this`, so the object has to outlive the requests. A body is kept
 * before any wait, which is how held requests count each other.
 */
#include "standins/server/functions/registry_plans.hpp"

namespace quorvel::standin {

using json::Json;

RegistryPlans::RegistryPlans(Server& server) {
    server.on("registryFillPlan", [this](const Request& request) { return answer(request.json()); });
}

void RegistryPlans::plan(const std::string& node, Json steps, Json unknown_tabs) {
    std::lock_guard lock(mutex_);
    plans_[node] = {std::move(steps), std::move(unknown_tabs)};
}

void RegistryPlans::plan_for_fields(Json steps) {
    std::lock_guard lock(mutex_);
    field_steps_ = std::move(steps);
}

void RegistryPlans::unknown_registry() {
    std::lock_guard lock(mutex_);
    unknown_ = true;
}

void RegistryPlans::hold_until(std::size_t count) {
    std::lock_guard lock(mutex_);
    hold_ = count;
}

bool RegistryPlans::arrived_together() const {
    std::lock_guard lock(mutex_);
    return together_;
}

std::vector<Json> RegistryPlans::bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
}

Json RegistryPlans::step(std::string_view tab, std::string_view label, std::optional<std::string_view> value,
                         std::optional<std::string_view> check) {
    Json step = {{"tab", tab}, {"section", ""}, {"label", label}, {"kind", "radio"}, {"value", nullptr}};
    if (value) step["value"] = *value;
    if (check) step["check"] = *check;
    return step;
}

Reply RegistryPlans::answer(const Json& body) {
    std::unique_lock lock(mutex_);
    bodies_.push_back(body);
    arrived_.notify_all();
    // With hold_ at 2, the first request waits here without the mutex, and the second brings
    // bodies_ to 2 and wakes it. Bodies count from the start, earlier requests included. A wait
    // that runs out clears together_ for good, yet the answer still leaves.
    if (hold_ > 0 && !arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return bodies_.size() >= hold_; }))
        together_ = false;
    if (unknown_) return Reply::error(404, "no-registry");
    auto node = json::string_at(body, "node").value_or("");
    Json steps = Json::array(), unknown_tabs = Json::array();
    if (body.contains("fields")) {
        steps = field_steps_;
    } else if (auto found = plans_.find(node); found != plans_.end()) {
        std::tie(steps, unknown_tabs) = found->second;
    }
    return Reply::json(
        {{"node", node}, {"registry", {{"name", "Registre FVSR"}}}, {"steps", steps}, {"unknownTabs", unknown_tabs}});
}

}  // namespace quorvel::standin
