#pragma once
// The registry form as the browser extension shows it, behind a scripted browser: where the form stands, the
// questions that a scan of its tabs finds, and each fill round, which answers one result a step unless the test
// scripts the round. It records every request, for the test to read what the agent sent.
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/json.hpp"
#include "support/scripted_browser.hpp"

namespace quorvel::testing {

class RegistryForm {
public:
    // A fill round's "result", from the request; none keeps the default answer.
    using Round = std::function<std::optional<json::Json>(const json::Json& request, std::size_t round)>;

    // A patient page of the form, with its patient number.
    static json::Json patient_page(std::string_view patient);

    // What "registryContext" answers as its "result"; none: an extension that does not know the operation.
    void show(std::optional<json::Json> context);
    void on_round(Round round);
    // The "result" of every scan.
    void scan_finds(json::Json result);

    ScriptedBrowser::Script script();

    std::vector<json::Json> fills() const;
    std::vector<json::Json> scans() const;

    // Every step filled, with its value: "filled" when it has a value, "unspecified" otherwise.
    static json::Json filled_all(const json::Json& request);

private:
    std::optional<json::Json> answer(const json::Json& request);

    mutable std::mutex mutex_;
    std::optional<json::Json> context_ = patient_page("12345");
    Round round_;
    json::Json scan_ = json::Json{{"fields", json::Json::array()}};
    std::vector<json::Json> fills_;
    std::vector<json::Json> scans_;
};

}  // namespace quorvel::testing
