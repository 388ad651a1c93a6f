// quorvel-accessibility: started by the agent, never by hand. Reads other programs' text fields over AT-SPI for
// the agent, one request a line on standard input, one reply a line on standard output (accessibility_wire.hpp).
// It ends when the agent closes its input, or once the accessibility registry stops answering: libatspi cannot
// join a bus that came back inside the same process, and a new one of these joins it at once. Without any bus,
// its one reply says the bus is lost.
#include <iostream>

#include "desktop/accessibility_server.hpp"
#include "desktop/linux/atspi_accessibility.hpp"

int main() {
    using namespace quorvel::desktop;
    std::ios::sync_with_stdio(false);
    auto made = linux::AtspiAccessibility::create();
    auto* accessibility = made ? made->get() : nullptr;
    AccessibilityServer server(accessibility, [accessibility] { return accessibility && accessibility->answers(); });
    return serve(server, std::cin, std::cout) == ServeEnd::unreadable_request ? 2 : 0;
}
