#include "shell/qt/display_loss.hpp"

#include <QString>
#include <QtGlobal>

#include "base/abrupt_exit.hpp"

namespace quorvel::shell::qt {
namespace {

QtMessageHandler previous_handler = nullptr;

void on_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke")))
        leave_at_once(1, "the connection to the X display broke: " + message.toStdString());
    if (previous_handler) previous_handler(type, context, message);
}

}  // namespace

void leave_when_display_breaks() { previous_handler = qInstallMessageHandler(on_message); }

}  // namespace quorvel::shell::qt
