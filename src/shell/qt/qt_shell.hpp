#pragma once
// The shell on Qt 6 Widgets and WebEngine, for X11. Each window is a top-level widget holding one web view,
// which loads its page from the page table through the "quorvel:" scheme and talks to the core over a
// QWebChannel. Create it on the thread that will run the event loop.
#include "shell/app_context.hpp"
#include "shell/shell.hpp"

#include <memory>

namespace quorvel::shell::qt {

// Settings of the web engine that must be in place before the application object exists: the page scheme,
// the software scene graph, and the sandbox, which Chromium refuses to run as root.
void prepare_process();

class QtShell final : public Shell {
public:
    // Builds the application object from the program's arguments; the context outlives the shell.
    static Result<std::unique_ptr<QtShell>, ShellError> create(int& argc, char** argv,
                                                               const context::AppContext& context);
    ~QtShell() override;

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

    struct Impl;

private:
    explicit QtShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::shell::qt
