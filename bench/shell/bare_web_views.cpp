// The yardstick of the agent's web views: a bare Qt program that shows two web views, with the agent's engine
// settings (no GPU, one renderer a site, the software scene graph) and nothing else. The shell benchmark starts
// it beside the agent and compares their first frames and their memory.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

#include <unistd.h>

namespace {

constexpr auto page = R"(<!doctype html><html><head><meta charset="utf-8"><title>%1</title></head>
<body style="margin:0;font:13px sans-serif;background:#fff"><p>Vue %1</p></body></html>)";

void set_default_env(const char* name, const char* value) {
    if (!qEnvironmentVariableIsSet(name)) qputenv(name, value);
}

}  // namespace

int main(int argc, char** argv) {
    set_default_env("QT_QUICK_BACKEND", "software");
    set_default_env("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --process-per-site");
    if (::geteuid() == 0) set_default_env("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView first;
    QWebEngineView second;
    first.setHtml(QString(page).arg("one"), QUrl("https://bare.invalid/one.html"));
    second.setHtml(QString(page).arg("two"), QUrl("https://bare.invalid/two.html"));
    first.resize(344, 102);
    second.resize(344, 102);
    first.show();
    second.show();
    return app.exec();
}
