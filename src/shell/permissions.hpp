#pragma once
// Which built-in operations of the shell a page may run. The program's own commands are not in this table: any
// window may call them. A built-in operation runs only when its grant names the calling window and the page
// came from the agent's own page table.
#include <span>
#include <string_view>

namespace quorvel::permissions {

enum class Origin { embedded, remote };

struct Grant {
    std::string_view operation;  // "group|name", as a page names it: "window|start_dragging".
    std::span<const std::string_view> windows;
};

// The whole table, in its order: 94 operations, one grant each.
std::span<const Grant> grants();

// Whether a page of `window`, loaded from `origin`, may run `operation`. Unknown operations, every plug-in
// operation among them, are refused.
bool allowed(std::string_view operation, std::string_view window, Origin origin);

}  // namespace quorvel::permissions
