#pragma once
// The stand-in's registry planner, scripted by the test: a plan a page of the form (its "node"), the plan of the
// questions that a page has just shown (a request that carries "fields"), or a registry that it does not know.
// It can also hold its answers until several requests are in, to show that they were asked together.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "standins/server/server.hpp"

namespace quorvel::standin {

class RegistryPlans {
public:
    // Replaces "registryFillPlan" on `server`, which must outlive every request.
    explicit RegistryPlans(Server& server);

    // The steps planned for `node`; a node without a plan gets one with nothing to enter.
    void plan(const std::string& node, json::Json steps, json::Json unknown_tabs = json::Json::array());
    void plan_for_fields(json::Json steps);
    void unknown_registry();
    // No answer leaves before `count` requests are in, or 5 s of real time have passed.
    void hold_until(std::size_t count);
    // Whether every held request saw the others arrive.
    bool arrived_together() const;

    std::vector<json::Json> bodies() const;

    static json::Json step(std::string_view tab, std::string_view label, std::optional<std::string_view> value,
                           std::optional<std::string_view> check = std::nullopt);

private:
    Reply answer(const json::Json& body);

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<std::string, std::pair<json::Json, json::Json>> plans_;
    json::Json field_steps_ = json::Json::array();
    bool unknown_ = false;
    std::size_t hold_ = 0;
    bool together_ = true;
    std::vector<json::Json> bodies_;
};

}  // namespace quorvel::standin
