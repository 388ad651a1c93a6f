#pragma once
// The Axenita route: writes a report into the titled text blocks of an Axenita consultation page through the
// browser extension. The server cuts the report into sections; the route places them onto the page's blocks
// (the server's title map, else blocks of the headings' own names, else the sections' built-in titles), checks
// that the page still shows the same consultation, fills the blocks and tells the doctor what was written.
// It declines, writing nothing, whenever it cannot start, so that the generic paste runs.
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "app/flow/paste.hpp"
#include "app/flow/state.hpp"
#include "bridge/handle.hpp"
#include "core/ehr/axenita_blocks.hpp"

namespace quorvel {
class App;
}

namespace quorvel::insertion {

// The running bridge; none without one.
using BridgeSource = std::function<std::optional<web_bridge::BridgeHandle>()>;

// On the insertion thread, which it blocks on the server and the page; true when handled.
bool insert_into_axenita(App& app, const flow::Paste& paste, const flow::Context& context, const BridgeSource& bridge);

// The card's message when some blocks were not written.
std::string axenita_missed_message(std::span<const web_bridge::BlockFill> outcomes,
                                   std::span<const std::string> missed);

// The server's map with each title replaced by the page's own spelling of it (full lower case compared), or by
// none when the page has no such block. Every heading stays a key.
axenita::TitleMap axenita_matched_blocks(const axenita::TitleMap& map, std::span<const std::string> page_titles);

flow::Route axenita_route(BridgeSource bridge);

}  // namespace quorvel::insertion
