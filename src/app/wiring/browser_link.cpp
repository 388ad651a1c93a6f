/*
 * Adapts the running bridge to the link interface of the dictation flow. Each BridgeLink method
 * fetches the handle from Browser's `current`, answers at once with an empty or failed result when
 * there is none, and otherwise translates the bridge's answer into the flow's types.
 * connect_front_check works the other way round: it hands the bridge a check built on the flow's
 * desktop.
 */
#include "app/wiring/browser_link.hpp"

#include "app/app.hpp"
#include "app/flow/state.hpp"
#include "app/wiring/browser.hpp"
#include "base/overload.hpp"

namespace quorvel::wiring {

namespace {

// Folds the bridge's outcome into the flow's enum. A refusal is sorted by its reason text: "moved"
// gives the same value as the Moved outcome, and a reason not listed here becomes the general
// `refused`.
flow::BrowserLink::MarkdownWrite write_of(const web_bridge::TakeWrite& write) {
    using Write = flow::BrowserLink::MarkdownWrite;
    return std::visit(Overload{
                          [](const web_bridge::TakeWrite::Written&) { return Write::written; },
                          [](const web_bridge::TakeWrite::Moved&) { return Write::moved; },
                          // The page found the text around the caret changed under the write.
                          [](const web_bridge::TakeWrite::Refused& refused) {
                              if (refused.reason == "mismatch") return Write::mismatch;
                              if (refused.reason == web_bridge::other_exam_refusal) return Write::other_exam;
                              return refused.reason == "moved" ? Write::moved : Write::refused;
                          },
                      },
                      write.value);
}

// Stores no handle, only the App, so one link object serves before the bridge starts, while it
// runs and after it stops.
class BridgeLink final : public flow::BrowserLink {
public:
    explicit BridgeLink(App& app) : app_(app) {}

    bool connected() override {
        auto handle = current();
        return handle && handle->connected();
    }

    std::vector<std::optional<std::int32_t>> browser_pids() override {
        auto handle = current();
        return handle ? handle->browser_pids() : std::vector<std::optional<std::int32_t>>{};
    }

    // A report written as the agent's markdown, at the caret; nothing is expected around it.
    Result<MarkdownWrite, Error> insert_markdown(std::string_view markdown, const std::optional<Exam>& exam) override {
        auto handle = current();
        if (!handle) return fail(Error::not_connected());
        // TRY hands a bridge error straight back to the caller; only a completed call reaches
        // write_of.
        return write_of(TRY(handle->insert_markdown(markdown, std::nullopt, exam)));
    }

    // Three outcomes: an error when there is no handle or the call fails, a default Fill when the
    // bridge answers without a result, and a Fill with `filled` set plus the bridge's own check
    // and length change.
    Result<Fill, Error> fill_focused(std::string_view text, std::string_view web_html,
                                     const std::optional<Exam>& exam) override {
        auto handle = current();
        if (!handle) return fail(Error::not_connected());
        auto filled = TRY(handle->fill_focused(text, std::string(web_html), exam));
        if (!filled) return Fill{};
        return Fill{.filled = true, .verified = filled->verified, .length_delta = filled->length_delta};
    }

    std::optional<std::string> extension_version() override {
        auto handle = current();
        return handle ? handle->extension_version() : std::nullopt;
    }

    web_bridge::ExtensionUpdate update_extension() override {
        auto handle = current();
        // Having no link is reported as a Failed value, since this return type has no separate
        // error.
        if (!handle) return {web_bridge::ExtensionUpdate::Failed{"not linked"}};
        return handle->update_extension();
    }

    std::optional<flow::CaretText> caret_context(std::uint64_t before, std::uint64_t after) override {
        auto handle = current();
        // A handle alone is not enough here: the bridge can run with no browser connected, and
        // then it is not asked.
        if (!handle || !handle->connected()) return std::nullopt;
        auto caret = handle->caret_context(before, after);
        // The answer is nested, so the outer and the inner level are both tested before the text
        // is read; either one empty gives none.
        if (!caret || !*caret) return std::nullopt;
        return flow::CaretText{std::move((*caret)->before), std::move((*caret)->selected), std::move((*caret)->after)};
    }

private:
    std::optional<web_bridge::BridgeHandle> current() { return app_.state<Browser>().current.get(); }

    App& app_;
};

}  // namespace

// The link refers to the App without owning it, so the App must outlive every holder of this
// pointer.
std::shared_ptr<flow::BrowserLink> bridge_link(App& app) { return std::make_shared<BridgeLink>(app); }

void connect_front_check(App& app) {
    auto handle = app.state<Browser>().current.get();
    auto desktop = app.state<flow::State>().platform.desktop;
    // Nothing is remembered for later: a call made before the bridge runs leaves the check unset.
    if (!handle || !desktop) return;
    handle->set_front_check(
        [desktop](std::optional<std::int32_t> browser_pid) { return flow::browser_in_front(*desktop, browser_pid); });
}

}  // namespace quorvel::wiring
