#pragma once
// One window of the shell: a top-level widget that holds one web view showing one embedded page, and the
// page's end of the channel to the core.
#include "shell/shell.hpp"

#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace quorvel::shell::qt {

// The core's object in the page's channel: the page posts text messages, the core answers with the signal.
class Port final : public QObject {
    Q_OBJECT
public:
    using Receiver = std::function<void(const QString&)>;
    explicit Port(Receiver receiver, QObject* parent) : QObject(parent), receiver_(std::move(receiver)) {}

public Q_SLOTS:
    void post(const QString& text) { receiver_(text); }

Q_SIGNALS:
    void message(const QString& text);

private:
    Receiver receiver_;
};

// Loads nothing but the page scheme: a dropped file, a link or a script that sets location stays unloaded.
class PinnedPage final : public QWebEnginePage {
    Q_OBJECT
public:
    PinnedPage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
};

class WebWindow final : public QWidget {
    Q_OBJECT
public:
    // What the window hands to the shell: a page's message, a window event, a page to load again (its renderer
    // was lost).
    struct Hooks {
        std::function<void(WebWindow&, const QString&)> on_message;
        std::function<void(WebWindow&, const WindowEvent&)> on_event;
        std::function<void(WebWindow&)> on_reload;
    };

    WebWindow(const WindowSpec& spec, QWebEngineProfile* profile, const QString& script, Hooks hooks,
              std::uint64_t serial);
    ~WebWindow() override;

    // Starts loading the window's page; `finished` is called once, when that document has loaded or failed.
    void load_page(std::function<void()> finished);

    const std::string& label() const { return label_; }
    std::uint64_t serial() const { return serial_; }
    // Counts the documents that lost their renderer: a reply to a call of one of them is for nobody now.
    std::uint64_t document() const { return document_; }
    bool page_is_embedded() const;

    // Sends one message to the page, after those before it; held until the page's channel is up.
    void deliver(const QString& text);
    void set_frame(const Rect& frame);
    Rect logical_frame() const;
    void make_panel(PanelKind kind);
    void set_editing(bool on);
    // Restored when minimised, raised and given the keyboard.
    void bring_forward();
    void start_dragging();

protected:
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A new page in the view, with its channel to the core and the bridge script; not yet loading.
    void make_page();
    void receive(const QString& text);
    void renderer_lost(QWebEnginePage::RenderProcessTerminationStatus status);
    void apply_shape(const QString& text);
    void watch_drops(QObject* object);
    void watch_drag();
    // Marks the page's load in the start-up trace, when there is one.
    void trace_load();

    std::string label_;
    std::string page_name_;
    std::uint64_t serial_;
    Hooks hooks_;
    QWebEngineProfile* profile_;
    QString script_;
    QWebEngineView* view_ = nullptr;
    PinnedPage* page_ = nullptr;
    QWebChannel* channel_ = nullptr;
    Port* port_ = nullptr;
    bool page_ready_ = false;
    std::uint64_t document_ = 0;
    std::deque<QString> held_;
    bool resizable_ = true;
    std::deque<QPoint> requested_;  // The positions the program asked for lately, whose echoes may still come.
    std::optional<std::uint32_t> keyboard_owner_;  // Who had the keyboard before the panel took it.
    std::optional<PanelKind> panel_;
    // From start_dragging until the button is let go and the window manager's last move of the drag has come.
    bool dragging_ = false;
    QTimer drag_watch_;         // Looks for the button's release while a drag lasts.
    QTimer drag_end_;           // Ends the drag once its last move had time to arrive.
    bool shaped_ = false;       // See-through without a compositor: cut to the page's boxes instead.
    bool see_through_ = false;  // See-through by the compositor: the page's background is transparent.
};

}  // namespace quorvel::shell::qt
