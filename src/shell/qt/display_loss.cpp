#include "shell/qt/display_loss.hpp"

#include <QString>
#include <QtGlobal>

#include <string>

#include "base/abrupt_exit.hpp"
#include "base/log.hpp"

namespace quorvel::shell::qt {
namespace {

log::Level level_of(QtMsgType type) {
    switch (type) {
        case QtDebugMsg: return log::Level::debug;
        case QtInfoMsg: return log::Level::info;
        case QtWarningMsg: return log::Level::warn;
        case QtCriticalMsg:
        case QtFatalMsg: return log::Level::error;
    }
    return log::Level::warn;
}

// Qt's own categories ("qt.qpa.xcb") keep their name; the uncategorised ones ("default") and those of the pages
// ("js") are named under "qt" too, so that the log file keeps only their warnings and errors as for the others.
std::string target_of(const QMessageLogContext& context) {
    std::string category = context.category ? context.category : "default";
    return category.starts_with("qt.") ? category : "qt." + category;
}

void on_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke")))
        leave_at_once(1, "the connection to the X display broke: " + message.toStdString());
    log::write(level_of(type), target_of(context), message.toStdString());
}

}  // namespace

void leave_when_display_breaks() { qInstallMessageHandler(on_message); }

}  // namespace quorvel::shell::qt
