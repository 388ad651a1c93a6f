// A rich-text field for the paste tests: one QTextEdit that takes HTML from the clipboard. After every change it
// writes its document, as HTML and as plain text, to the two files it was given, each replaced whole so that a
// reader never sees half of one. Built only for the tests.
#include <QApplication>
#include <QFile>
#include <QSaveFile>
#include <QTextEdit>

namespace {

void save(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(text.toUtf8());
    file.commit();
}

}  // namespace

int main(int argc, char** argv) {
    // Qt builds its accessibility tree only when a screen reader is announced; the tests read it without one.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication application(argc, argv);
    if (argc < 3) return 2;
    const QString html_path = QString::fromLocal8Bit(argv[1]);
    const QString text_path = QString::fromLocal8Bit(argv[2]);
    QTextEdit editor;
    editor.setAcceptRichText(true);
    editor.setWindowTitle("Rich text field");
    editor.resize(640, 400);
    QObject::connect(&editor, &QTextEdit::textChanged, [&] {
        save(html_path, editor.toHtml());
        save(text_path, editor.toPlainText());
    });
    editor.show();
    editor.activateWindow();
    editor.setFocus();
    return application.exec();
}
