#pragma once
#include <QString>

namespace quorvel::shell::qt {

// The script put into every embedded page before its own: Qt's channel client, then window.__QUORVEL__ with
// invoke(command, args) -> Promise, listen(event, callback) -> Promise<unlisten>, and window.startDragging()
// and window.close(). Empty when Qt's channel client cannot be read.
QString page_script();

}  // namespace quorvel::shell::qt
