#pragma once
#include <QString>

namespace quorvel::shell::qt {

// The script put into every embedded page before its own: Qt's channel client, then window.__QUORVEL__ with
// invoke(command, args) -> Promise, listen(event, callback) -> Promise<unlisten>, and window.startDragging()
// and window.close(). Empty when Qt's channel client cannot be read. A `shaped` page also reports the boxes of
// its top-level elements as {kind: "shape", boxes: [[x, y, width, height, corner radius], ...]} whenever they
// change, for a window that has no compositor to make it see-through.
QString page_script(bool shaped = false);

}  // namespace quorvel::shell::qt
