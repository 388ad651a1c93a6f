#include "shell/qt/qt_shell.hpp"

#include "base/escaped.hpp"
#include "base/log.hpp"
#include "base/startup_trace.hpp"
#include "shell/permissions.hpp"
#include "shell/placement.hpp"
#include "shell/qt/display_loss.hpp"
#include "shell/qt/page_scheme.hpp"
#include "shell/qt/page_script.hpp"
#include "shell/qt/web_window.hpp"
#include "shell/qt/x11_focus.hpp"

#include <future>

#include <QApplication>
#include <QByteArray>
#include <QCursor>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWebEngineProfile>
#include <QWindow>

#include <unistd.h>
#include <deque>
#include <map>
#include <mutex>

namespace quorvel::shell::qt {

namespace {

constexpr std::string_view log_target = "quorvel_agent::shell";

void set_default_env(const char* name, const char* value) {
    if (!qEnvironmentVariableIsSet(name)) qputenv(name, value);
}

QString reply_message(std::int64_t id, const Reply& reply) {
    json::Json message{{"kind", "reply"}, {"id", id}};
    if (const auto* value = std::get_if<JsonText>(&reply)) {
        // The value goes in as it was written, so that its keys keep their order.
        auto text = json::dump(message);
        text.pop_back();
        return QString::fromStdString(text + R"(,"ok":true,"value":)" + value->text + "}");
    }
    if (const auto* bytes = std::get_if<Bytes>(&reply)) {
        QByteArray raw(reinterpret_cast<const char*>(bytes->data.data()), qsizetype(bytes->data.size()));
        message["ok"] = true;
        message["bytes"] = raw.toBase64().toStdString();
    } else {
        message["ok"] = false;
        message["error"] = std::get<Rejection>(reply).text;
    }
    return QString::fromStdString(json::dump(message));
}

QString event_message(const std::string& event, const JsonText& payload) {
    auto head = json::dump(json::Json{{"kind", "event"}, {"event", event}});
    head.pop_back();
    return QString::fromStdString(head + R"(,"payload":)" + payload.text + "}");
}

void fill(QMenu& menu, const NativeMenu& items) {
    for (const auto& item : items) {
        // A lone "&" would mark a keyboard accelerator and vanish from a patient's or a template's name.
        auto label = QString::fromStdString(item.label).replace(QLatin1Char('&'), QLatin1String("&&"));
        switch (item.kind) {
            case MenuItem::Kind::separator: menu.addSeparator(); continue;
            case MenuItem::Kind::submenu: {
                auto* sub = menu.addMenu(label);
                sub->setEnabled(item.enabled && !item.children.empty());
                fill(*sub, item.children);
                continue;
            }
            case MenuItem::Kind::action:
            case MenuItem::Kind::checkable: {
                auto* action = menu.addAction(label);
                action->setData(QString::fromStdString(item.id));
                action->setEnabled(item.enabled);
                action->setCheckable(item.kind == MenuItem::Kind::checkable);
                action->setChecked(item.checked);
                continue;
            }
        }
    }
}

// Qt hides the menu before it reports the chosen action, and reports nothing when the menu closes without a
// choice: whether a choice came is known once the events of the closing have run.
void answer_once(QMenu* popup, MenuChosen chosen) {
    struct Answer {
        std::optional<std::string> picked;
        MenuChosen chosen;
    };
    auto answer = std::make_shared<Answer>(Answer{std::nullopt, std::move(chosen)});
    QObject::connect(popup, &QMenu::triggered, popup, [answer](QAction* action) {
        if (!answer->picked) answer->picked = action->data().toString().toStdString();
    });
    QObject::connect(popup, &QMenu::aboutToHide, popup, [popup, answer] {
        QMetaObject::invokeMethod(
            popup,
            [popup, answer] {
                if (auto chosen = std::exchange(answer->chosen, nullptr))
                    run_reporting("menu choice", [&] { chosen(answer->picked); });
                popup->deleteLater();
            },
            Qt::QueuedConnection);
    });
}

// What the task bar and the window switcher show for the agent's windows: the pages' logo, at the 32 × 32 points
// that window managers ask for. Without it they show the desktop's generic picture.
QIcon window_icon(std::span<const pages::PageAsset> table) {
    auto logo = pages::read(table, "/logo.png");
    QImage image;
    if (!logo || !image.loadFromData(reinterpret_cast<const uchar*>(logo->data()), qsizetype(logo->size()), "PNG"))
        return {};
    return QIcon(QPixmap::fromImage(image.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// A Qt rectangle in logical points, as the shell answers it.
Rect rect_of(const QRect& g) { return Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())}; }

}  // namespace

void prepare_process() {
    register_page_scheme();
    leave_when_display_breaks();
    // The software scene graph and one renderer a site keep the idle memory of the web views low.
    set_default_env("QT_QUICK_BACKEND", "software");
    set_default_env("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --process-per-site");
    // Chromium's sandbox cannot start as root, and only then is it turned off.
    if (::geteuid() == 0) set_default_env("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The web engine sets this one itself as it starts, while other threads may be reading the environment. A
    // value already there is replaced in place; a new one can move the whole environment under their feet.
    set_default_env("force_s3tc_enable", "true");
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

struct QtShell::Impl {
    const context::AppContext* context = nullptr;
    std::unique_ptr<QApplication> app;
    QObject* mailbox = nullptr;  // Lives on the main thread; posted jobs run in its name.
    QWebEngineProfile* profile = nullptr;
    QString script;
    QString shaped_script;  // For see-through windows on a desktop without a compositor.
    std::map<std::string, std::unique_ptr<WebWindow>> windows;
    std::map<std::string, WindowEventHandler> event_handlers;
    CommandHandler handler;
    std::uint64_t next_serial = 1;
    // Set once the event loop has returned: posts are refused from then on. `posting` orders that against the
    // posts under way, so that none is queued after the jobs left behind were dropped.
    std::mutex posting;
    bool stopped = false;
    QtShell* owner = nullptr;
    // Pages load one at a time, in the order of their windows: the renderer that they share then gives the page
    // of the first window, the widget's, its first frame without the pages made after it in between.
    struct PageInTurn {
        std::string label;
        std::uint64_t serial;
    };
    std::deque<PageInTurn> waiting_pages;
    std::optional<std::uint64_t> loading_page;  // The serial of the window whose page loads.

    // Refuses every later post and drops the jobs that the loop left queued, unrun: a thread that waits for one of
    // them (a question asked as the loop ended) has its answer at once, as the job's promise breaks.
    void stop_posts() {
        {
            std::lock_guard lock(posting);
            stopped = true;
        }
        // Outside the lock: a dropped job's captures may post as they go, and are refused.
        if (mailbox) QCoreApplication::removePostedEvents(mailbox);
    }

    WebWindow* find(const std::string& label) const {
        auto found = windows.find(label);
        return found == windows.end() ? nullptr : found->second.get();
    }

    void load_in_turn(WebWindow& window) {
        if (loading_page) {
            waiting_pages.push_back({window.label(), window.serial()});
            return;
        }
        start_load(window);
    }

    void start_load(WebWindow& window) {
        loading_page = window.serial();
        window.load_page([this, serial = window.serial()] {
            if (loading_page == serial) next_page();
        });
    }

    // A window's new page after the old one lost its renderer, in turn with the others. The old page, gone, never
    // reports its end: one that was loading is followed by its successor at once.
    void reload(WebWindow& window) {
        if (loading_page == window.serial()) return start_load(window);
        load_in_turn(window);
    }

    // Also when the loading window goes before its page has loaded, so that no page waits for it for ever.
    void next_page() {
        loading_page.reset();
        while (!waiting_pages.empty()) {
            auto next = waiting_pages.front();
            waiting_pages.pop_front();
            auto* window = find(next.label);
            if (window && window->serial() == next.serial) return start_load(*window);
        }
    }

    // Every message to a page goes through the main thread's queue, so replies and events leave in the order
    // they were given, whatever thread gave them. A reply goes only to the document that called: the page loaded
    // again after its renderer was lost counts its calls from 1 anew.
    void send_later(const std::string& label, std::uint64_t serial, std::uint64_t document, QString text) {
        owner->post([this, label, serial, document, text = std::move(text)] {
            auto* window = find(label);
            if (!window || window->serial() != serial) return;
            if (window->document() != document) {
                log::info(log_target, "a reply for the lost page of {} was dropped", label);
                return;
            }
            window->deliver(text);
        });
    }

    Responder responder_for(WebWindow& window, std::int64_t id) {
        return Responder([this, label = window.label(), serial = window.serial(), document = window.document(),
                          id](Reply reply) { send_later(label, serial, document, reply_message(id, reply)); });
    }

    void on_message(WebWindow& window, const QString& text) {
        auto message = json::parse(text.toStdString());
        if (!message || !message->is_object()) return;
        auto id = json::int_at(*message, "id");
        if (!id) return;
        auto reply = responder_for(window, *id);
        if (!window.page_is_embedded()) {
            reply(Rejection{"only the agent's own pages may call it"});
            return;
        }
        auto kind = json::string_at(*message, "kind");
        if (kind == "call") return call(window, *message, reply);
        if (kind == "builtin") return builtin(window, json::string_at(*message, "op").value_or(""), reply);
        reply(Rejection{"unknown message"});
    }

    void call(WebWindow& window, const json::Json& message, Responder& reply) {
        auto command = json::string_at(message, "command").value_or("");
        auto args = message.contains("args") ? message["args"] : json::Json::object();
        if (!args.is_object()) {
            reply(Rejection{fmt::format("invalid args for command `{}`: the arguments must be an object", command)});
            return;
        }
        if (!handler || handler(Call{window.label(), command, std::move(args)}, reply) == Dispatch::not_found)
            reply(Rejection{fmt::format("Command {} not found", command)});
    }

    // The shell's own operations: only those that the pages use exist, and the grant table decides.
    void builtin(WebWindow& window, const std::string& operation, Responder& reply) {
        if (!permissions::allowed(operation, window.label(), permissions::Origin::embedded)) {
            reply(Rejection{fmt::format("{} not allowed on window {}", operation, window.label())});
            return;
        }
        if (operation == "event|listen") {
            reply(JsonText{});
        } else if (operation == "window|start_dragging") {
            window.start_dragging();
            reply(JsonText{});
        } else if (operation == "window|close") {
            reply(JsonText{});
            owner->post([this, label = window.label()] { closed_by_user(label); });
        } else {
            reply(Rejection{fmt::format("{} is not available", operation)});
        }
    }

    void on_window_event(WebWindow& window, const WindowEvent& event) {
        if (std::holds_alternative<Closed>(event)) {
            // Posted: the window is still inside its own close event.
            owner->post([this, label = window.label()] { closed_by_user(label); });
            return;
        }
        tell(window.label(), event);
    }

    void tell(const std::string& label, const WindowEvent& event) {
        auto found = event_handlers.find(label);
        if (found != event_handlers.end() && found->second) found->second(event);
    }

    // The window goes first, so that the handler sees it gone and may create it anew.
    void closed_by_user(const std::string& label) {
        if (!find(label)) return;
        owner->close_window(label);
        tell(label, Closed{});
    }
};

Result<std::unique_ptr<QtShell>, ShellError> QtShell::create(int& argc, char** argv,
                                                             const context::AppContext& context) {
    auto impl = std::make_unique<Impl>();
    impl->context = &context;
    QApplication::setApplicationName(QString::fromStdString(context.identity.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(context.identity.version));
    QApplication::setQuitOnLastWindowClosed(false);
    impl->app = std::make_unique<QApplication>(argc, argv);
    startup_trace::mark("Qt application made");
    QApplication::setWindowIcon(window_icon(context.pages));
    impl->script = page_script();
    impl->shaped_script = page_script(true);
    if (impl->script.isEmpty()) return fail(ShellError{"the web channel's page script is missing"});
    impl->mailbox = new QObject(impl->app.get());
    // No storage name: nothing of the pages is written to disk.
    impl->profile = new QWebEngineProfile(impl->app.get());
    impl->profile->installUrlSchemeHandler(page_scheme, new PageSchemeHandler(context.pages, impl->profile));
    impl->profile->setUrlRequestInterceptor(new PageOnlyRequests(impl->profile));
    startup_trace::mark("web profile ready");
    auto shell = std::unique_ptr<QtShell>(new QtShell(std::move(impl)));
    shell->impl_->owner = shell.get();
    return shell;
}

QtShell::QtShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

QtShell::~QtShell() {
    impl_->stop_posts();
    impl_->windows.clear();
}

Result<void, ShellError> QtShell::create_window(const WindowSpec& spec) {
    if (impl_->find(spec.label)) return fail(ShellError{fmt::format("a window {} exists", spec.label)});
    WebWindow::Hooks hooks{
        [this](WebWindow& window, const QString& text) {
            run_reporting("page message", [&] { impl_->on_message(window, text); });
        },
        [this](WebWindow& window, const WindowEvent& event) {
            run_reporting("window event", [&] { impl_->on_window_event(window, event); });
        },
        [this](WebWindow& window) { run_reporting("page reload", [&] { impl_->reload(window); }); },
    };
    const auto& script = spec.transparent && !x11::has_compositor() ? impl_->shaped_script : impl_->script;
    auto window = std::make_unique<WebWindow>(spec, impl_->profile, script, std::move(hooks), impl_->next_serial++);
    if (spec.centered) {
        if (auto* screen = QGuiApplication::primaryScreen()) {
            auto frame = placement::centered_in(spec.size, rect_of(screen->availableGeometry()), spec.resizable);
            if (spec.resizable) window->resize(qRound(frame.width), qRound(frame.height));
            window->move(qRound(frame.x), qRound(frame.y));
        }
    }
    if (spec.visible) window->show();
    auto& made = *impl_->windows.emplace(spec.label, std::move(window)).first->second;
    impl_->load_in_turn(made);
    return {};
}

bool QtShell::has_window(const std::string& label) const { return impl_->find(label) != nullptr; }

void QtShell::close_window(const std::string& label) {
    auto found = impl_->windows.find(label);
    if (found == impl_->windows.end()) return;
    found->second->hide();
    const bool was_loading = impl_->loading_page == found->second->serial();
    // Deleted by the event loop, after any event that still names it.
    found->second.release()->deleteLater();
    impl_->windows.erase(found);
    if (was_loading) impl_->next_page();
}

void QtShell::show(const std::string& label) {
    auto* window = impl_->find(label);
    if (!window) return;
    if (!window->isVisible()) startup_trace::mark(label + " shown");
    window->show();
}

void QtShell::hide(const std::string& label) {
    if (auto* window = impl_->find(label)) window->hide();
}

void QtShell::bring_forward(const std::string& label) {
    if (auto* window = impl_->find(label)) window->bring_forward();
}

void QtShell::set_frame(const std::string& label, const Rect& frame) {
    if (auto* window = impl_->find(label)) window->set_frame(frame);
}

std::optional<Rect> QtShell::frame(const std::string& label) const {
    auto* window = impl_->find(label);
    if (!window) return std::nullopt;
    return window->logical_frame();
}

std::optional<Rect> QtShell::primary_screen() const {
    auto* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return rect_of(screen->geometry());
}

std::optional<Rect> QtShell::screen_of(const std::string& label) const {
    auto* window = impl_->find(label);
    const auto* screen = window ? window->screen() : nullptr;
    return screen ? std::optional(rect_of(screen->geometry())) : std::nullopt;
}

std::optional<Rect> QtShell::work_area_of(const std::string& label) const {
    auto* window = impl_->find(label);
    const auto* screen = window ? window->screen() : nullptr;
    return screen ? std::optional(rect_of(screen->availableGeometry())) : std::nullopt;
}

// On X11 this sets the window's demands-attention state, which the task bar shows; the keyboard stays where it is.
void QtShell::request_attention(const std::string& label) {
    if (auto* window = impl_->find(label)) QApplication::alert(window);
}

// Qt's own cursor position is rounded to whole logical points; the pixels divided by the screen's ratio keep the
// half points of a scale-2 screen.
std::optional<Point> QtShell::cursor_position() const {
    if (auto pixels = x11::pointer()) {
        const auto* screen = QGuiApplication::primaryScreen();
        const double ratio = screen ? screen->devicePixelRatio() : 1.0;
        return Point{pixels->x / ratio, pixels->y / ratio};
    }
    auto logical = QCursor::pos();
    return Point{double(logical.x()), double(logical.y())};
}

Result<void, ShellError> QtShell::make_panel(const std::string& label, PanelKind kind) {
    auto* window = impl_->find(label);
    if (!window) return fail(ShellError{fmt::format("no window {}", label)});
    window->make_panel(kind);
    return {};
}

void QtShell::set_editing(const std::string& label, bool on) {
    if (auto* window = impl_->find(label)) window->set_editing(on);
}

Result<void, ShellError> QtShell::popup_menu(const std::string& label, NativeMenu menu, std::optional<Point> at,
                                             MenuChosen chosen) {
    auto* window = impl_->find(label);
    if (!window) return fail(ShellError{fmt::format("no window {}", label)});
    if (menu.empty()) return fail(ShellError{"the menu has no row"});
    auto* popup = new QMenu(window);
    fill(*popup, menu);
    answer_once(popup, std::move(chosen));
    auto where = at ? window->mapToGlobal(QPoint(qRound(at->x), qRound(at->y))) : QCursor::pos();
    popup->popup(where);
    return {};
}

void QtShell::emit(const std::string& label, const std::string& event, JsonText payload) {
    post([this, label, text = event_message(event, payload)] {
        if (auto* window = impl_->find(label)) window->deliver(text);
    });
}

void QtShell::on_command(CommandHandler handler) { impl_->handler = std::move(handler); }

void QtShell::on_window_event(const std::string& label, WindowEventHandler handler) {
    impl_->event_handlers[label] = std::move(handler);
}

bool QtShell::post(std::function<void()> job) {
    std::lock_guard lock(impl_->posting);
    if (impl_->stopped) return false;
    // An exception that escapes a job would end the event loop, and the agent with it.
    return QMetaObject::invokeMethod(
        impl_->mailbox, [job = std::move(job)] { run_reporting("posted job", job); }, Qt::QueuedConnection);
}

bool QtShell::ask(const MessageDialog& dialog) {
    auto answer = std::make_shared<std::promise<bool>>();
    auto answered = answer->get_future();
    // The job alone holds the promise: dropped unrun, it breaks it, and the wait below ends.
    bool posted = post([dialog, answer = std::move(answer)] {
        QMessageBox box(QMessageBox::Information, QString::fromStdString(dialog.title),
                        QString::fromStdString(dialog.message));
        QAbstractButton* confirm = nullptr;
        if (dialog.confirm) confirm = box.addButton(QString::fromStdString(*dialog.confirm), QMessageBox::AcceptRole);
        if (dialog.cancel) box.addButton(QString::fromStdString(*dialog.cancel), QMessageBox::RejectRole);
        if (!confirm && !dialog.cancel) confirm = box.addButton(QMessageBox::Ok);
        box.exec();
        answer->set_value(confirm && box.clickedButton() == confirm);
    });
    if (!posted) return false;
    try {
        return answered.get();
    } catch (const std::future_error&) {
        return false;  // The event loop ended before the dialog was shown: its job was dropped unrun.
    }
}

void QtShell::choose_files(const FileChoice& choice, FilesChosen chosen) {
    QStringList patterns;
    for (const auto& extension : choice.extensions) patterns << QString::fromStdString("*." + extension);
    auto filter = QString::fromStdString(choice.filter_name) + " (" + patterns.join(' ') + ")";
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(choice.title), QString(), filter);
    dialog->setFileMode(choice.several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
        std::vector<std::string> paths;
        if (result == QDialog::Accepted)
            for (const auto& file : dialog->selectedFiles()) paths.push_back(file.toStdString());
        run_reporting("file choice", [&] { chosen(std::move(paths)); });
    });
    dialog->open();
}

int QtShell::run() {
    int status = impl_->app->exec();
    impl_->stop_posts();
    return status;
}

void QtShell::quit() {
    post([] { QCoreApplication::quit(); });
}

}  // namespace quorvel::shell::qt
