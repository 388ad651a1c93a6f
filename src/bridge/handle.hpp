#pragma once
// The agent's side of the link to the companion browser extension. Every page operation is a blocking method:
// it builds one request, waits for the reply with its id (one request at a time over all browsers) and decodes
// it. Never call one on the main thread: the longest wait is 120 s. Events arrive on the reader thread of the
// browser that sent them; a handler that needs a page operation starts it on another thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "bridge/block_records.hpp"
#include "bridge/error.hpp"
#include "bridge/exam_records.hpp"
#include "bridge/field_records.hpp"
#include "bridge/page_records.hpp"
#include "bridge/registry_records.hpp"
#include "bridge/replay_records.hpp"

namespace quorvel::web_bridge {

struct Inner;
struct Live;

using EventHandler = std::function<void(const json::Json& message)>;

// A known mapping of a guide start: its name and its screen key.
struct KnownMapping {
    std::string name;
    std::string screen_key;
};

struct ReplayRequest {
    std::vector<json::Json> targets;           // Passed through unchanged.
    std::map<std::string, json::Json> values;  // What each target receives.
    std::string expect_screen_key;
    std::optional<std::string> expect_place;
    std::optional<std::string> expect_title_hash;
    ReplayMode mode = ReplayMode::append;
    std::optional<std::map<std::string, json::Json>> prior;  // Sent only when given and not empty.
};

// Cheap to copy; every copy reaches the same bridge, which lives as long as its Bridge owner.
class BridgeHandle {
public:
    explicit BridgeHandle(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

    // Whether the page is still the one a write is for, asked inside the write's own exchange: every operation of
    // `same` goes to that exchange's browser, no other request of the agent in between. Keep no copy of `same`, and
    // make no request through another handle meanwhile: it would wait for this exchange, which waits for it.
    using PageCheck = std::function<bool(const BridgeHandle& same)>;

    // At least one browser is linked. Read without a lock: callers test it before choosing the browser route.
    bool connected() const;
    // Replaces the event handler; events that arrive without one are dropped.
    void on_event(EventHandler handler) const;
    // Whether the browser of a link is the program in front, given the process id its host said (none from an older
    // host); the first call wins. Only with one browser linked does a request then carry "front": true.
    void set_front_check(std::function<bool(std::optional<std::int32_t> browser_pid)> check) const;
    // The process ids of the linked browsers, in link order; none for a link whose host did not say it.
    std::vector<std::optional<std::int32_t>> browser_pids() const;

    // The one entry point of every page operation: adds "id" (and maybe "front"), waits, returns the reply.
    BridgeResult<json::Json> roundtrip(json::Json request, std::chrono::seconds timeout) const;
    // Runs `steps` as one exchange: every operation of `same` goes to the browser chosen for the first of them, with
    // no other request of the agent in between, so that the ids a page gave reach that page alone. The request lock
    // is held throughout: keep no copy of `same`, and make no request through another handle meanwhile.
    void together(const std::function<void(const BridgeHandle& same)>& steps) const;

    // Caret, selection and page queries.
    // With `exam`, the request says which exam the text belongs to ("examKey", null for none).
    BridgeResult<TakeWrite> insert_take(std::string_view markdown, const BrowserCaret& expected, std::uint64_t before,
                                        std::uint64_t after, const std::optional<ExamOfWrite>& exam = {}) const;
    // Without `expected`, the page writes wherever its caret is, checking nothing around it.
    BridgeResult<TakeWrite> insert_markdown(std::string_view markdown, const std::optional<BrowserCaret>& expected,
                                            const std::optional<ExamOfWrite>& exam = {}) const;
    // With `exam`, as for insert_take; a page that shows another exam refuses the fill outright, with
    // `BridgeError::rejected` of `other_exam_refusal`.
    BridgeResult<std::optional<FocusedFill>> fill_focused(std::string_view text, const std::optional<std::string>& html,
                                                          const std::optional<ExamOfWrite>& exam = {}) const;
    BridgeResult<std::optional<BrowserCaret>> caret_context(std::uint64_t before, std::uint64_t after) const;
    BridgeResult<std::optional<std::string>> selection() const;
    BridgeResult<std::optional<std::string>> page_url() const;
    PageText page_text() const;
    BridgeResult<std::optional<ScreenInfo>> screen() const;
    std::optional<std::string> extension_version() const;
    ExtensionUpdate update_extension() const;
    // Tells every linked browser where the widget sits; no id, no reply, no request lock.
    void widget_frame(const std::optional<ScreenRect>& frame) const;

    // Fields.
    BridgeResult<std::vector<WebField>> read_fields(std::span<const std::string> ids) const;
    BridgeResult<std::vector<WebField>> list_fields(bool include_values) const;
    BridgeResult<std::vector<WebField>> list_fields_in(bool include_values, bool dialog) const;
    BridgeResult<std::vector<FillResult>> fill_fields(std::span<const FieldFill> fills) const;
    BridgeResult<std::vector<FillResult>> fill_fields_in(std::span<const FieldFill> fills, bool dialog) const;
    // Lists the page's fields and fills the one of the label, as one exchange with one browser. Rejected
    // "not-found", "not-writable" or "ambiguous" when the label does not name one writable field; Protocol "no
    // result" when the page says nothing of the field it filled. With `still_same`, the page is checked once it
    // has listed its fields, and one that is no longer the same is rejected "page-changed", unwritten.
    BridgeResult<FillResult> fill_label(std::string_view label, const std::optional<std::string>& section,
                                        std::string_view text, FillMode mode, const PageCheck& still_same = {}) const;

    // Blocks and menus.
    std::optional<std::string> blocks_context() const;
    bool has_blocks() const;
    std::optional<BlockTitles> list_block_titles() const;
    // With `still_same`, the page is checked first, in the same exchange; one that is no longer the same is
    // rejected "page-changed", and no block is asked for.
    BridgeResult<BlockResult> add_block(std::string_view title, const PageCheck& still_same = {}) const;
    // Writes the blocks in order, each block as one exchange. Before each block is added, and once the page has
    // listed the fields for a block's text, `still_same` (when given) says whether the page is still the one the
    // blocks are for; once it is not, that block and the rest fail "page-changed", unwritten.
    std::vector<BlockFill> fill_blocks(std::span<const std::pair<std::string, std::string>> blocks,
                                       const PageCheck& still_same = {}) const;
    BridgeResult<MenuResult> open_menu(std::string_view block) const;
    BridgeResult<MenuResult> submit_dialog() const;

    // Guide and mapping replay.
    BridgeResult<void> start_guide(const std::optional<KnownMapping>& known) const;
    BridgeResult<void> start_guide_card(const KnownMapping& known, std::string_view target_key,
                                        std::optional<std::uint64_t> row) const;
    // With `still_same`, the page is checked first, in the same exchange; one that is no longer the same is
    // rejected "page-changed", and nothing is replayed.
    BridgeResult<ReplayResult> replay_mapping(const ReplayRequest& replay, const PageCheck& still_same = {}) const;

    // Exam pages.
    // None when no exam is open or the page refuses; Protocol for an exam that its key cannot address.
    BridgeResult<std::optional<ExamContext>> exam_context() const;
    BridgeResult<std::optional<std::string>> open_exam_key() const;
    BridgeResult<std::optional<BrowserCaret>> exam_caret_context(std::string_view exam_key, std::uint64_t before,
                                                                 std::uint64_t after) const;
    BridgeResult<TakeWrite> exam_insert_take(std::string_view exam_key, std::string_view markdown,
                                             const BrowserCaret& expected, std::uint64_t before,
                                             std::uint64_t after) const;
    BridgeResult<DocumentRead> read_document(std::string_view exam_key) const;
    BridgeResult<DocumentWrite> apply_document(std::string_view exam_key, std::string_view expected,
                                               std::string_view markdown,
                                               const std::optional<DocumentPlace>& place) const;

    // Registry pages. The steps are the plan's steps as their JSON objects.
    std::optional<RegistryPage> registry_context() const;
    // The last "registryContext" said that the extension does not know the registry operations.
    bool registry_unsupported() const;
    BridgeResult<RegistryScan> registry_scan(std::string_view patient, std::span<const std::string> tabs,
                                             std::string_view page) const;
    BridgeResult<RegistryFill> registry_fill_page(std::string_view page, std::string_view patient,
                                                  std::span<const json::OrderedJson> steps,
                                                  std::span<const KnownStep> known, bool keep) const;

private:
    using Ask = std::function<BridgeResult<json::Json>(json::Json request, std::chrono::seconds timeout)>;
    // A handle whose every request goes through `ask`, the one of an exchange under way.
    BridgeHandle(std::shared_ptr<Inner> inner, const Ask& ask) : inner_(std::move(inner)), pinned_(&ask) {}
    // Runs `steps` as one exchange: under the request lock throughout, so that no other request of the agent comes
    // in between, and with every request that `steps` asks aimed at the browser chosen for the first one. On a
    // handle of an exchange under way, `steps` simply joins it.
    void exchange(const std::function<void(const BridgeHandle& same, const Ask&)>& steps) const;
    // `write(same)` after `still_same(same)`, as one exchange: the write goes to the browser whose page was just
    // checked, with no other request of the agent in between. A page no longer the same is rejected
    // "page-changed", and nothing is written. Without a check, `write(*this)`.
    template <class T, class Write>
    BridgeResult<T> checked_write(const PageCheck& still_same, const Write& write) const {
        if (!still_same) return write(*this);
        BridgeResult<T> outcome;
        exchange([&](const BridgeHandle& same, const Ask&) {
            if (still_same(same))
                outcome = write(same);
            else
                outcome = fail(BridgeError::rejected(std::string(page_changed)));
        });
        return outcome;
    }
    // The focused browser when several are linked, else the most recently linked.
    BridgeResult<std::shared_ptr<Live>> chosen() const;
    // With "front": true when this browser alone is linked and is the program in front.
    json::Json fronted(const Live& live, json::Json request) const;
    BridgeResult<json::Json> send(Live& live, json::Json request, Duration timeout) const;

    std::shared_ptr<Inner> inner_;
    const Ask* pinned_ = nullptr;
};

// How a field of this kind and label is filled by the test routines; none leaves it alone.
std::optional<FillMode> mode_for(std::string_view kind, std::string_view label);

}  // namespace quorvel::web_bridge
