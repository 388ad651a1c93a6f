/*
 * Plays the window shell in memory: windows, screens, menus and dialogs are plain records that the
 * caller sets and reads back. mutex_ guards them, and handlers and observers are called while it
 * is free, so that they can read the shell's state. post only queues a job; it runs when run or
 * run_posted is called, on that caller's thread. Menu choices travel through that queue, while
 * file choices, commands and window events reach their handlers directly.
 */
#include "shell/fake/fake_shell.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

namespace quorvel::shell {

// The window starts at 0, 0 with the size of its spec. A second window under the same label is
// refused and the first stays as it is.
Result<void, ShellError> FakeShell::create_window(const WindowSpec& spec) {
    std::lock_guard lock(mutex_);
    if (windows_.contains(spec.label)) return fail(ShellError{fmt::format("a window {} exists", spec.label)});
    Window window{spec, spec.visible, Rect{0, 0, spec.size.width, spec.size.height}, {}, false, {}, {}};
    windows_.emplace(spec.label, std::move(window));
    return {};
}

bool FakeShell::has_window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

// Sends no Closed event; send_window_event does that. The count of frame requests is kept apart
// from the window and stays.
void FakeShell::close_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
}

void FakeShell::show(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(label); found != windows_.end()) found->second.visible = true;
}

void FakeShell::hide(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(label); found != windows_.end()) found->second.visible = false;
}

void FakeShell::bring_forward(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(label); found != windows_.end()) {
        found->second.visible = true;
        ++found->second.forward_requests;
    }
}

void FakeShell::set_frame(const std::string& label, const Rect& frame) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    // Setting the frame a window already has is not a request: the same new frame given twice
    // counts once.
    if (found == windows_.end() || found->second.frame == frame) return;
    found->second.frame = frame;
    ++frame_requests_[label];
}

std::optional<Rect> FakeShell::frame(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    return found->second.frame;
}

std::optional<Rect> FakeShell::primary_screen() const {
    std::lock_guard lock(mutex_);
    return screen_;
}

std::optional<Rect> FakeShell::screen_of(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    return found->second.screen ? found->second.screen : screen_;
}

// Looks for the window's own work area, then its own screen, then the primary screen. The inner
// scope frees mutex_ before screen_of, which locks it again.
std::optional<Rect> FakeShell::work_area_of(const std::string& label) const {
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end()) return std::nullopt;
        if (found->second.work_area) return found->second.work_area;
    }
    return screen_of(label);
}

void FakeShell::request_attention(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(label); found != windows_.end()) ++found->second.attention_requests;
}

std::optional<Point> FakeShell::cursor_position() const {
    std::lock_guard lock(mutex_);
    return cursor_;
}

Result<void, ShellError> FakeShell::make_panel(const std::string& label, PanelKind kind) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return fail(ShellError{fmt::format("no window {}", label)});
    found->second.panel = kind;
    return {};
}

// Takes effect only after make_panel gave the window the widget kind; before that the call is
// dropped without a sign.
void FakeShell::set_editing(const std::string& label, bool on) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found != windows_.end() && found->second.panel == PanelKind::widget) found->second.editing = on;
}

Result<void, ShellError> FakeShell::popup_menu(const std::string& label, NativeMenu menu, std::optional<Point> at,
                                               MenuChosen chosen) {
    std::optional<std::pair<Popup, MenuChosen>> replaced;
    {
        std::lock_guard lock(mutex_);
        // Both refusals come before the exchange, so an open menu stays open and chosen is not
        // called.
        if (!windows_.contains(label)) return fail(ShellError{fmt::format("no window {}", label)});
        if (menu.empty()) return fail(ShellError{"the menu has no row"});
        // A menu popped up over an open one closes it first, without a choice, as the system's menus do.
        replaced = std::exchange(menu_, std::pair{Popup{label, std::move(menu), at}, std::move(chosen)});
    }
    // Posted after the scope has freed mutex_, because post locks it. The old menu's caller hears
    // of the closing at the next run_posted, with no choice.
    if (replaced) post([closed = std::move(replaced->second)] { closed(std::nullopt); });
    return {};
}

std::optional<FakeShell::Popup> FakeShell::open_menu() const {
    std::lock_guard lock(mutex_);
    if (!menu_) return std::nullopt;
    return menu_->first;
}

// True tells that a menu was open, not that its callback has run: that waits in the queue, and
// after quit it is not queued at all. The id is passed on without a check against the menu's rows.
bool FakeShell::close_menu(std::optional<std::string> id) {
    std::optional<std::pair<Popup, MenuChosen>> closing;
    {
        std::lock_guard lock(mutex_);
        closing = std::exchange(menu_, std::nullopt);
    }
    if (!closing) return false;
    post([chosen = std::move(closing->second), id = std::move(id)] { chosen(id); });
    return true;
}

void FakeShell::emit(const std::string& label, const std::string& event, JsonText payload) {
    std::shared_ptr<const EmitObserver> observer;
    {
        std::lock_guard lock(mutex_);
        // The event is stored before the observer is told, so the observer can already read it.
        // With an unknown label nothing is stored, yet the observer is still told.
        if (auto found = windows_.find(label); found != windows_.end())
            found->second.events.emplace_back(event, std::move(payload));
        observer = on_emit_;
    }
    if (observer && *observer) (*observer)(label, event);
}

void FakeShell::on_emit(EmitObserver observer) {
    std::lock_guard lock(mutex_);
    on_emit_ = std::make_shared<const EmitObserver>(std::move(observer));
}

void FakeShell::on_command(CommandHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// The window must exist already, or the handler is dropped; it goes away with the window.
void FakeShell::on_window_event(const std::string& label, WindowEventHandler handler) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(label); found != windows_.end()) found->second.on_event = std::move(handler);
}

bool FakeShell::post(std::function<void()> job) {
    {
        // The observer runs under its own mutex, so on_post returns only when a running one has
        // finished. It must not call post or on_post, which take that mutex again. It is told
        // before the job is queued, even if the job is then refused.
        std::lock_guard observing(observer_mutex_);
        if (on_post_) on_post_();
    }
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    posted_.push_back(std::move(job));
    posted_cv_.notify_all();
    return true;
}

void FakeShell::on_ask(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    on_ask_ = std::move(observer);
}

bool FakeShell::ask(const MessageDialog& dialog) {
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        observer = on_ask_;
    }
    if (observer) observer();
    std::lock_guard lock(mutex_);
    dialogs_.push_back(dialog);
    // Answers are used up in order and then run out into false: with one true queued, two calls
    // give true and false. The dialog is recorded either way.
    if (answers_.empty()) return false;
    bool answer = answers_.front();
    answers_.pop_front();
    return answer;
}

void FakeShell::choose_files(const FileChoice& choice, FilesChosen chosen) {
    std::lock_guard lock(mutex_);
    file_choices_.push_back(choice);
    open_file_dialogs_.push_back(std::move(chosen));
}

std::vector<FileChoice> FakeShell::file_choices() const {
    std::lock_guard lock(mutex_);
    return file_choices_;
}

// Answers the oldest open dialog, on the calling thread and not through the queue; with none open
// the paths are dropped.
void FakeShell::answer_files(std::vector<std::string> paths) {
    FilesChosen chosen;
    {
        std::lock_guard lock(mutex_);
        if (open_file_dialogs_.empty()) return;
        chosen = std::move(open_file_dialogs_.front());
        open_file_dialogs_.pop_front();
    }
    chosen(std::move(paths));
}

void FakeShell::answer_dialogs(std::vector<bool> answers) {
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
}

std::vector<MessageDialog> FakeShell::dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}

int FakeShell::run() {
    run_posted();
    return 0;
}

void FakeShell::quit() {
    std::lock_guard lock(mutex_);
    // From now on post refuses jobs, but those already queued still run at the next run_posted.
    stopped_ = true;
}

std::optional<FakeShell::Window> FakeShell::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    return found->second;
}

void FakeShell::set_primary_screen(std::optional<Rect> screen) {
    std::lock_guard lock(mutex_);
    screen_ = screen;
}

void FakeShell::set_screen_of(const std::string& label, const Rect& screen) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(label); found != windows_.end()) found->second.screen = screen;
}

void FakeShell::set_work_area_of(const std::string& label, const Rect& area) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(label); found != windows_.end()) found->second.work_area = area;
}

void FakeShell::set_cursor_position(std::optional<Point> cursor) {
    std::lock_guard lock(mutex_);
    cursor_ = cursor;
}

void FakeShell::on_post(std::function<void()> observer) {
    std::lock_guard observing(observer_mutex_);
    on_post_ = std::move(observer);
}

bool FakeShell::await_posted(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return posted_cv_.wait_for(lock, limit, [&] { return !posted_.empty(); });
}

std::optional<Reply> FakeShell::call(const std::string& window, const std::string& command, json::Json args) {
    // Shared with the responder, so a handler that answers after this call has returned still
    // writes to something alive. The caller then gets an empty reply, as nothing waits here.
    auto reply = std::make_shared<Guarded<std::optional<Reply>>>();
    CommandHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    Responder responder([reply](Reply answer) { reply->set(std::move(answer)); });
    if (!handler || handler(Call{window, command, std::move(args)}, responder) == Dispatch::not_found)
        responder(Rejection{fmt::format("Command {} not found", command)});
    return reply->get();
}

void FakeShell::send_window_event(const std::string& label, const WindowEvent& event) {
    WindowEventHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end()) return;
        // A Moved event updates the frame but is no request, so frame_requests does not change.
        if (const auto* moved = std::get_if<Moved>(&event)) found->second.frame = moved->frame;
        handler = found->second.on_event;
        // The handler was copied out first, as erasing the window destroys the stored one. While
        // it runs for Closed, has_window is already false.
        if (std::holds_alternative<Closed>(event)) windows_.erase(found);
    }
    if (handler) handler(event);
}

int FakeShell::run_posted() {
    int count = 0;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            // The queue is read again after each job, so one that posts a second gives a count of
            // 2, and a job that always posts another would keep this from returning.
            if (posted_.empty()) return count;
            job = std::move(posted_.front());
            posted_.pop_front();
        }
        job();
        ++count;
    }
}

int FakeShell::frame_requests(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = frame_requests_.find(label);
    return found == frame_requests_.end() ? 0 : found->second;
}

}  // namespace quorvel::shell
