#include "shell/qt/web_window.hpp"

#include "base/log.hpp"
#include "base/startup_trace.hpp"
#include "shell/placement.hpp"
#include "shell/qt/page_scheme.hpp"
#include "shell/qt/x11_focus.hpp"

#include <QChildEvent>
#include <QCloseEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMoveEvent>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include <algorithm>
#include <chrono>

namespace quorvel::shell::qt {

namespace {

constexpr std::string_view log_target = "quorvel_agent::shell";
// Echoes of the program's own moves come late, several may be on their way at once.
constexpr std::size_t remembered_requests = 16;
// How often a drag looks whether the button was let go, and how long after it the window manager's last move of
// the drag may still arrive.
constexpr auto drag_poll = std::chrono::milliseconds(50);
constexpr auto drag_last_move = std::chrono::milliseconds(250);

QUrl page_url(const std::string& page) {
    QUrl url;
    url.setScheme(page_scheme);
    url.setHost(page_host);
    url.setPath(QStringLiteral("/") + QString::fromStdString(page));
    return url;
}

QRect to_qrect(const Rect& asked) {
    auto frame = placement::bounded(asked);
    return QRect(qRound(frame.x), qRound(frame.y), qRound(frame.width), qRound(frame.height));
}

Qt::WindowFlags flags_of(const WindowSpec& spec) {
    Qt::WindowFlags flags = spec.skip_taskbar ? Qt::Tool : Qt::Window;
    if (!spec.decorations) flags |= Qt::FramelessWindowHint;
    if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (!spec.takes_focus && !spec.decorations) flags |= Qt::WindowDoesNotAcceptFocus;
    return flags;
}

void lock_down(QWebEngineSettings* settings) {
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    // The foot pedal plays the « Audio » panel in a window that the doctor may never have clicked.
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
}

std::vector<std::string> local_files(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime) return paths;
    for (const auto& url : mime->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

}  // namespace

PinnedPage::PinnedPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool PinnedPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    if (url.scheme() == QLatin1String(page_scheme)) return true;
    // The scheme alone: a refused address can hold a code or a patient's name.
    log::warn(log_target, "navigation refused: a {} address", url.scheme().toStdString());
    return false;
}

WebWindow::WebWindow(const WindowSpec& spec, QWebEngineProfile* profile, const QString& script, Hooks hooks,
                     std::uint64_t serial)
    : QWidget(nullptr, flags_of(spec)),
      label_(spec.label),
      page_name_(spec.page),
      serial_(serial),
      hooks_(std::move(hooks)),
      profile_(profile),
      script_(script) {
    setWindowTitle(QString::fromStdString(spec.title.value_or("Quorvel Agent")));
    resize(qRound(spec.size.width), qRound(spec.size.height));
    if (spec.min_size) setMinimumSize(qRound(spec.min_size->width), qRound(spec.min_size->height));
    resizable_ = spec.resizable;
    if (!resizable_) setFixedSize(size());
    setAttribute(Qt::WA_ShowWithoutActivating, !spec.takes_focus);
    setAcceptDrops(true);
    drag_watch_.setInterval(drag_poll);
    connect(&drag_watch_, &QTimer::timeout, this, &WebWindow::watch_drag);
    drag_end_.setSingleShot(true);
    drag_end_.setInterval(drag_last_move);
    connect(&drag_end_, &QTimer::timeout, this, [this] { dragging_ = false; });

    view_ = new QWebEngineView(this);
    if (spec.transparent && x11::has_compositor()) {
        setAttribute(Qt::WA_TranslucentBackground);
        see_through_ = true;
    } else if (spec.transparent) {
        shaped_ = true;
    }
    make_page();
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    watch_drops(view_);
}

void WebWindow::make_page() {
    page_ = new PinnedPage(profile_, view_);
    lock_down(page_->settings());
    // The page's end of the channel goes with it.
    port_ = new Port([this](const QString& text) { receive(text); }, page_);
    channel_ = new QWebChannel(page_);
    channel_->registerObject(QStringLiteral("port"), port_);
    page_->setWebChannel(channel_, QWebEngineScript::MainWorld);

    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("quorvel-bridge"));
    bridge.setSourceCode(script_);
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    page_->scripts().insert(bridge);

    if (see_through_) page_->setBackgroundColor(Qt::transparent);
    trace_load();
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) { renderer_lost(status); });
    // Messages are held only until the page's first document says hello: a refused navigation also starts a
    // load, and the page, pinned to its scheme, never loads a second document of its own.
    view_->setPage(page_);
}

WebWindow::~WebWindow() = default;

void WebWindow::load_page(std::function<void()> finished) {
    connect(
        page_, &QWebEnginePage::loadFinished, this, [finished = std::move(finished)](bool) { finished(); },
        Qt::SingleShotConnection);
    page_->load(page_url(page_name_));
}

void WebWindow::trace_load() {
    if (!startup_trace::enabled()) return;
    connect(page_, &QWebEnginePage::loadStarted, this, [this] { startup_trace::mark(label_ + " page load started"); });
    connect(page_, &QWebEnginePage::loadFinished, this, [this] { startup_trace::mark(label_ + " page loaded"); });
}

// Without its renderer the page draws nothing: the widget, transparent, would vanish until the agent restarts. The
// window takes a new page, which the shell loads and which then asks the core for what it shows. Loaded again,
// the old page may come back without its bridge to the core: the engine does not always hand its scripts to the
// new renderer. A page lost before it connected is not tried again, lest one that brings its renderer down load
// for ever.
void WebWindow::renderer_lost(QWebEnginePage::RenderProcessTerminationStatus status) {
    const bool had_connected = page_ready_;
    page_ready_ = false;
    ++document_;
    if (!had_connected) {
        log::error(log_target, "the {} page lost its renderer (status {}) before it connected", label_, int(status));
        return;
    }
    log::warn(log_target, "the {} page lost its renderer (status {}): loading it again", label_, int(status));
    // Not from inside the engine's own report of the loss.
    QTimer::singleShot(0, this, [this] {
        auto* lost = page_;
        make_page();
        lost->deleteLater();
        hooks_.on_reload(*this);
    });
}

bool WebWindow::page_is_embedded() const { return page_->url().scheme() == QLatin1String(page_scheme); }

void WebWindow::receive(const QString& text) {
    if (text.startsWith(QLatin1String(R"({"kind":"shape")"))) {
        if (shaped_ && page_is_embedded()) apply_shape(text);
        return;
    }
    if (text == QLatin1String(R"({"kind":"hello"})")) {
        startup_trace::mark(label_ + " page connected");
        page_ready_ = true;
        while (!held_.empty()) {
            Q_EMIT port_->message(held_.front());
            held_.pop_front();
        }
        return;
    }
    hooks_.on_message(*this, text);
}

// The union of the page's rounded boxes; an empty or unreadable list leaves the window whole, so that nothing
// the page draws can be lost to a bad measure.
void WebWindow::apply_shape(const QString& text) {
    auto message = json::parse(text.toStdString());
    if (!message || !message->is_object() || !message->contains("boxes") || !(*message)["boxes"].is_array()) return;
    QRegion region;
    for (const auto& box : (*message)["boxes"]) {
        if (!box.is_array() || box.size() != 5 ||
            !std::all_of(box.begin(), box.end(), [](const auto& v) { return v.is_number(); }))
            return;
        QPainterPath path;
        auto radius = box[4].get<double>();
        path.addRoundedRect(
            QRectF(box[0].get<double>(), box[1].get<double>(), box[2].get<double>(), box[3].get<double>()), radius,
            radius);
        region += QRegion(path.toFillPolygon().toPolygon());
    }
    if (region.isEmpty())
        clearMask();
    else
        setMask(region);
}

void WebWindow::deliver(const QString& text) {
    if (page_ready_)
        Q_EMIT port_->message(text);
    else
        held_.push_back(text);
}

void WebWindow::set_frame(const Rect& frame) {
    auto wanted = to_qrect(frame);
    if (!windowFlags().testFlag(Qt::FramelessWindowHint)) {
        // The title bar stands above the page: the window manager places the frame's corner where asked.
        if (!resizable_) setFixedSize(wanted.size());
        resize(wanted.size());
        move(wanted.topLeft());
        return;
    }
    if (geometry() == wanted) return;
    requested_.push_back(wanted.topLeft());
    if (requested_.size() > remembered_requests) requested_.pop_front();
    if (!resizable_) setFixedSize(wanted.size());
    setGeometry(wanted);
}

Rect WebWindow::logical_frame() const {
    auto g = geometry();
    return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

void WebWindow::make_panel(PanelKind kind) {
    panel_ = kind;
    Qt::WindowFlags flags =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
    if (kind == PanelKind::live) flags |= Qt::WindowTransparentForInput;
    const bool was_visible = isVisible();
    setWindowFlags(flags);
    setAttribute(Qt::WA_ShowWithoutActivating);
    x11::show_on_all_desktops(static_cast<x11::WindowId>(winId()));
    if (was_visible) show();
}

void WebWindow::set_editing(bool on) {
    if (panel_ != PanelKind::widget || !windowHandle()) return;
    if (on) {
        auto owner = x11::active_window();
        if (owner && *owner != static_cast<x11::WindowId>(winId())) keyboard_owner_ = owner;
        windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, false);
        show();
        activateWindow();
        view_->setFocus();
        return;
    }
    windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    const bool held_keyboard = isActiveWindow();
    if (held_keyboard && keyboard_owner_) x11::activate(*keyboard_owner_);
    keyboard_owner_.reset();
}

void WebWindow::bring_forward() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void WebWindow::start_dragging() {
    if (!windowHandle()) return;
    if (!x11::start_move(static_cast<x11::WindowId>(winId())) && !windowHandle()->startSystemMove()) return;
    dragging_ = true;
    drag_end_.stop();
    drag_watch_.start();
}

void WebWindow::watch_drag() {
    if (x11::first_button_down()) return;
    drag_watch_.stop();
    drag_end_.start();
}

void WebWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The echo of the program's own request is no move of the user's: reporting it would make a corner that
    // is computed from late, half-applied geometry drift.
    // An older request's echo can come after a newer one's: each recent request keeps its own until it came.
    auto echo = std::find(requested_.begin(), requested_.end(), event->pos());
    if (echo != requested_.end()) {
        requested_.erase(echo);
        return;
    }
    hooks_.on_event(*this, Moved{logical_frame(), dragging_});
}

void WebWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) hooks_.on_event(*this, FocusLost{});
}

void WebWindow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hooks_.on_event(*this, PointerEntered{});
}

// The shell then removes the window and tells the program.
void WebWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted()) hooks_.on_event(*this, Closed{});
}

// Files dropped on the window go to the program; the page never sees them, so it cannot navigate to one.
bool WebWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ChildAdded: watch_drops(static_cast<QChildEvent*>(event)->child()); return false;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (local_files(drag->mimeData()).empty()) return false;
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            auto paths = local_files(drop->mimeData());
            if (paths.empty()) return false;
            drop->acceptProposedAction();
            hooks_.on_event(*this, FilesDropped{std::move(paths)});
            return true;
        }
        default: return QWidget::eventFilter(watched, event);
    }
}

void WebWindow::watch_drops(QObject* object) {
    object->installEventFilter(this);
    for (auto* child : object->children()) watch_drops(child);
}

}  // namespace quorvel::shell::qt
