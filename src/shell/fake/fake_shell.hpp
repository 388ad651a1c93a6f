#pragma once
// A shell without windows, for tests of the program above it: it keeps what the program asked of each window,
// lets a test call commands as a page would, and runs posted jobs when the test says so.
#include "base/guarded.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <optional>

namespace quorvel::shell {

class FakeShell final : public Shell {
public:
    struct Window {
        WindowSpec spec;
        bool visible = false;
        Rect frame;
        std::optional<PanelKind> panel;
        bool editing = false;
        std::vector<std::pair<std::string, JsonText>> events;  // In the order they were emitted.
        std::optional<Rect> screen;                            // The monitor that holds it; none: the primary.
        std::optional<Rect> work_area;                         // Its free part; none: the whole monitor.
        int attention_requests = 0;
        int forward_requests = 0;  // bring_forward
        WindowEventHandler on_event;
    };

    Result<void, ShellError> create_window(const WindowSpec& spec) override;
    bool has_window(const std::string& label) const override;
    void close_window(const std::string& label) override;
    void show(const std::string& label) override;
    void hide(const std::string& label) override;
    void bring_forward(const std::string& label) override;
    void set_frame(const std::string& label, const Rect& frame) override;
    std::optional<Rect> frame(const std::string& label) const override;
    std::optional<Rect> primary_screen() const override;
    std::optional<Rect> screen_of(const std::string& label) const override;
    std::optional<Rect> work_area_of(const std::string& label) const override;
    void request_attention(const std::string& label) override;
    std::optional<Point> cursor_position() const override;
    Result<void, ShellError> make_panel(const std::string& label, PanelKind kind) override;
    void set_editing(const std::string& label, bool on) override;
    Result<void, ShellError> popup_menu(const std::string& label, NativeMenu menu, std::optional<Point> at,
                                        MenuChosen chosen) override;
    void emit(const std::string& label, const std::string& event, JsonText payload) override;
    void on_command(CommandHandler handler) override;
    void on_window_event(const std::string& label, WindowEventHandler handler) override;
    bool post(std::function<void()> job) override;
    bool ask(const MessageDialog& dialog) override;
    void choose_files(const FileChoice& choice, FilesChosen chosen) override;
    int run() override;
    void quit() override;

    // What the test sees and does.
    std::optional<Window> window(const std::string& label) const;
    void set_primary_screen(std::optional<Rect> screen);
    // Puts an existing window on a monitor of its own.
    void set_screen_of(const std::string& label, const Rect& screen);
    // Leaves only `area` of that window's monitor free, as a panel or a dock would.
    void set_work_area_of(const std::string& label, const Rect& area);
    // The answers of the next dialogs, in order; a dialog without one is closed (false).
    void answer_dialogs(std::vector<bool> answers);
    std::vector<MessageDialog> dialogs() const;
    // The file dialogs asked for so far; answer_files answers the oldest one still open.
    std::vector<FileChoice> file_choices() const;
    void answer_files(std::vector<std::string> paths);
    void set_cursor_position(std::optional<Point> cursor);
    // Blocks (in real time, at most `limit`) until a job is posted and not run yet; for jobs posted by a thread.
    bool await_posted(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // Calls a command as the page of `window` would; the reply, once the handler gave it (run posted jobs for
    // handlers that answer later).
    std::optional<Reply> call(const std::string& window, const std::string& command,
                              json::Json args = json::Json::object());
    // As the user or the window manager would, for the program's window-event handler; Closed removes the window
    // before the handler hears of it.
    void send_window_event(const std::string& label, const WindowEvent& event);
    // Runs the posted jobs, those they post included; returns how many ran.
    int run_posted();
    // How many times set_frame reached a window with a frame it did not already have.
    int frame_requests(const std::string& label) const;
    // The menu popped up last and not closed yet, as the program asked for it.
    struct Popup {
        std::string window;
        NativeMenu menu;
        std::optional<Point> at;
    };
    std::optional<Popup> open_menu() const;
    // Closes the open menu as the doctor would, with a row's id or without a choice; the program hears of it
    // through a posted job, as on the main thread of the real shell. False when no menu is open.
    bool close_menu(std::optional<std::string> id);
    // Runs `observer` on the posting thread at every post, before the job is queued: what a job posted now
    // would find. Once set anew, the old observer no longer runs.
    void on_post(std::function<void()> observer);
    // Runs `observer` on the emitting thread after every event is kept, with no lock held: what the program does
    // between one event and its next. Set it before the events that it watches; it may emit again.
    using EmitObserver = std::function<void(const std::string& label, const std::string& event)>;
    void on_emit(EmitObserver observer);
    // Runs `observer` on the asking thread at every question, before it is answered: a question that the doctor
    // leaves open while the test acts.
    void on_ask(std::function<void()> observer);

private:
    mutable std::mutex mutex_;
    std::deque<bool> answers_;
    std::vector<MessageDialog> dialogs_;
    std::vector<FileChoice> file_choices_;
    std::deque<FilesChosen> open_file_dialogs_;
    std::map<std::string, Window> windows_;
    std::map<std::string, int> frame_requests_;
    std::optional<Rect> screen_ = Rect{0, 0, 1920, 1080};
    std::optional<Point> cursor_;
    mutable std::condition_variable posted_cv_;
    CommandHandler handler_;
    std::deque<std::function<void()>> posted_;
    std::optional<std::pair<Popup, MenuChosen>> menu_;
    std::mutex observer_mutex_;  // Held while the observer runs, so that replacing it waits for it.
    std::function<void()> on_post_;
    std::function<void()> on_ask_;
    std::shared_ptr<const EmitObserver> on_emit_;
    bool stopped_ = false;
};

}  // namespace quorvel::shell
