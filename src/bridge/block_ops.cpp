// Text blocks of a consultation page, and menus with a dialog to confirm.
#include "base/text.hpp"
#include "bridge/decode.hpp"
#include "bridge/handle.hpp"

namespace quorvel::web_bridge {
namespace {

using namespace std::chrono_literals;
using json::Json;

// A reply without "result", or with a null one from a page script that gave nothing back, is an ordinary
// refusal, not an error.
const Json& result_or_refusal(const Json& reply) {
    static const Json no_result = {{"ok", false}, {"error", "no-result"}};
    const auto& result = decode::result_of(reply);
    return result.is_null() ? no_result : result;
}

BridgeResult<BlockResult> block_added(const BridgeHandle& bridge, std::string_view title) {
    auto reply = TRY(bridge.roundtrip({{"op", "addBlock"}, {"title", title}}, 8s));
    return decode::record<BlockResult>(result_or_refusal(reply));
}

// Adding a block may take the page seconds, time enough to open another record: the block is added only to the
// page that is still the one the blocks are for, and its text follows only while the page that lists the block's
// field still is. `same` is the block's own exchange.
BlockFill filled_block(const BridgeHandle& same, const std::string& title, const std::string& text,
                       const BridgeHandle::PageCheck& still_same) {
    BlockFill block{title, false, false, std::nullopt};
    auto added = same.add_block(title, still_same);
    if (!added) {
        block.error = added.error().display();
        return block;
    }
    if (!added->ok) {
        block.error = added->error.value_or("not-added");
        return block;
    }
    block.added = added->added;
    auto fill = same.fill_label(title, std::nullopt, text, FillMode::replace, still_same);
    if (!fill) {
        block.error = fill.error().display();
        return block;
    }
    block.verified = fill->ok && fill->verified;
    if (fill->error)
        block.error = fill->error;
    else if (!block.verified)
        block.error = "not-verified";
    return block;
}

}  // namespace

std::optional<std::string> BridgeHandle::blocks_context() const {
    auto reply = roundtrip({{"op", "hasBlocks"}}, 2s);
    if (!reply) return std::nullopt;
    const auto& result = decode::result_of(*reply);
    if (!decode::is_true(result, "found")) return std::nullopt;
    return json::string_at(result, "context").value_or("");
}

bool BridgeHandle::has_blocks() const { return blocks_context().has_value(); }

std::optional<BlockTitles> BridgeHandle::list_block_titles() const {
    auto reply = roundtrip({{"op", "listBlockTitles"}}, 4s);
    if (!reply) return std::nullopt;
    const auto& result = decode::result_of(*reply);
    if (!decode::is_true(result, "ok") || !json::array_at(result, "titles")) return std::nullopt;
    BlockTitles titles;
    for (const auto& title : decode::strings_at(result, "titles"))
        if (auto trimmed = text::trim(title); !trimmed.empty()) titles.titles.emplace_back(trimmed);
    if (titles.titles.empty()) return std::nullopt;
    titles.host = text::to_lower(text::trim(json::string_at(result, "host").value_or("")));
    return titles;
}

BridgeResult<BlockResult> BridgeHandle::add_block(std::string_view title, const PageCheck& still_same) const {
    return checked_write<BlockResult>(still_same, [&](const BridgeHandle& same) { return block_added(same, title); });
}

std::vector<BlockFill> BridgeHandle::fill_blocks(std::span<const std::pair<std::string, std::string>> blocks,
                                                 const PageCheck& still_same) const {
    std::vector<BlockFill> filled;
    for (const auto& block : blocks) {
        if (!filled.empty() && filled.back().error == page_changed) {
            filled.push_back(BlockFill{block.first, false, false, std::string(page_changed)});
            continue;
        }
        // The check before the block is added, the block itself and its text are one exchange, so that no other
        // request of the agent comes between them, nor between the listing of the block's field and its check.
        exchange([&](const BridgeHandle& same, const Ask&) {
            filled.push_back(filled_block(same, block.first, block.second, still_same));
        });
    }
    return filled;
}

BridgeResult<MenuResult> BridgeHandle::open_menu(std::string_view block) const {
    auto reply = TRY(roundtrip({{"op", "openMenu"}, {"block", block}}, 6s));
    return decode::record<MenuResult>(result_or_refusal(reply));
}

BridgeResult<MenuResult> BridgeHandle::submit_dialog() const {
    auto reply = TRY(roundtrip({{"op", "submitDialog"}}, 8s));
    return decode::record<MenuResult>(result_or_refusal(reply));
}

}  // namespace quorvel::web_bridge
