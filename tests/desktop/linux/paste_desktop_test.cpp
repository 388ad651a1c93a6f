// Pastes into programs that we did not write, on a virtual desktop of the test's own, through the real X11,
// XTest and AT-SPI layer.
#include <X11/Xatom.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "desktop/linux/accessibility_process.hpp"
#include "desktop/linux/atspi_accessibility.hpp"
#include "desktop/linux/ewmh_windows.hpp"
#include "desktop/linux/x11_clipboard.hpp"
#include "desktop/linux/x11_connection.hpp"
#include "desktop/linux/xtest_input.hpp"
#include "desktop/paste/paste.hpp"
#include "support/eventually.hpp"
#include "support/time_passes.hpp"
#include "support/virtual_desktop.hpp"

namespace quorvel::desktop::linux {
namespace {

using testing::VirtualDesktop;

// Tells the requestor that its request was served into the property it named, or refused.
void answer_request(X11Connection& x, const XSelectionRequestEvent& request, bool served) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = served ? request.property : None;
    reply.time = request.time;
    XSendEvent(x.display(), request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(x.display());
}

// A clipboard manager as desktops run one. Asked to save the clipboard (SAVE_TARGETS), it reads the targets that the
// request lists in one MULTIPLE request, becomes the clipboard's owner and serves what it read, then says it is done.
class ClipboardManager {
public:
    ClipboardManager() : x_(X11Connection::open().value()) {
        XSetSelectionOwner(x_.display(), x_.atom("CLIPBOARD_MANAGER"), x_.window(), CurrentTime);
        XSync(x_.display(), False);
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    std::map<std::string, std::string> saved() {
        std::lock_guard lock(mutex_);
        return saved_;
    }

private:
    void run(std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto event = x_.wait_event(std::chrono::steady_clock::now() + 50ms,
                                       [](const XEvent& e) { return e.type == SelectionRequest; });
            if (!event) continue;
            auto& request = event->xselectionrequest;
            bool served = request.selection == x_.atom("CLIPBOARD_MANAGER") ? save(request) : serve(request);
            answer_request(x_, request, served);
        }
    }

    bool save(const XSelectionRequestEvent& request) {
        auto listed = x_.property(request.requestor, request.property, XA_ATOM);
        if (request.target != x_.atom("SAVE_TARGETS") || !listed) return false;
        std::vector<long> pairs;
        for (std::size_t i = 0; i + 4 <= listed->data.size(); i += 4) {
            std::uint32_t target = 0;
            std::memcpy(&target, listed->data.data() + i, 4);
            pairs.push_back(static_cast<long>(target));
            pairs.push_back(static_cast<long>(x_.atom("SAVED_" + std::to_string(i / 4))));
        }
        Atom multiple = x_.atom("SAVING");
        XChangeProperty(x_.display(), x_.window(), multiple, x_.atom("ATOM_PAIR"), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
        XConvertSelection(x_.display(), x_.atom("CLIPBOARD"), x_.atom("MULTIPLE"), multiple, x_.window(), request.time);
        XFlush(x_.display());
        auto answer = x_.wait_event(std::chrono::steady_clock::now() + 2s,
                                    [](const XEvent& e) { return e.type == SelectionNotify; });
        auto answered = x_.take_property(multiple);
        if (!answer || answer->xselection.property == None || !answered) return false;
        std::map<std::string, std::string> read;
        for (std::size_t i = 0; i + 8 <= answered->data.size(); i += 8) {
            std::uint32_t target = 0, property = 0;
            std::memcpy(&target, answered->data.data() + i, 4);
            std::memcpy(&property, answered->data.data() + i + 4, 4);
            if (property == None) continue;
            if (auto item = x_.take_property(property)) read[x_.atom_name(target)] = item->data;
        }
        {
            std::lock_guard lock(mutex_);
            saved_ = std::move(read);
        }
        XSetSelectionOwner(x_.display(), x_.atom("CLIPBOARD"), x_.window(), CurrentTime);
        return true;
    }

    bool serve(const XSelectionRequestEvent& request) {
        std::lock_guard lock(mutex_);
        auto found = saved_.find(x_.atom_name(request.target));
        if (found == saved_.end()) return false;
        XChangeProperty(x_.display(), request.requestor, request.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(found->second.data()),
                        static_cast<int>(found->second.size()));
        return true;
    }

    X11Connection x_;
    std::mutex mutex_;
    std::map<std::string, std::string> saved_;
    std::jthread thread_;
};

// Another program's copy: a text, and a picture too large for one answer on which its owner falters as `fault` says.
// The text, asked for first, it serves whole.
class FaltersOnThePicture {
public:
    enum Fault { stops_midway, ends_short, never_answers };
    static constexpr std::string_view text = "Dr Martin";

    explicit FaltersOnThePicture(Fault fault) : fault_(fault), x_(X11Connection::open().value()) {
        XSetSelectionOwner(x_.display(), x_.atom("CLIPBOARD"), x_.window(), CurrentTime);
        XSync(x_.display(), False);
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }

private:
    static constexpr long picture_size = 1024 * 1024;
    static constexpr std::size_t piece_size = 64 * 1024;

    void run(std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto event = x_.wait_event(std::chrono::steady_clock::now() + 50ms, [](const XEvent& e) {
                return e.type == SelectionRequest || (e.type == PropertyNotify && e.xproperty.state == PropertyDelete);
            });
            if (!event) continue;
            if (event->type == SelectionRequest)
                answer(event->xselectionrequest);
            else if (event->xproperty.window == requestor_ && event->xproperty.atom == property_)
                next_piece();
        }
    }

    void answer(const XSelectionRequestEvent& request) {
        auto* display = x_.display();
        auto target = x_.atom_name(request.target);
        bool served = true;
        if (target == "TARGETS") {
            std::vector<long> targets{static_cast<long>(x_.atom("TARGETS")), static_cast<long>(x_.atom("UTF8_STRING")),
                                      static_cast<long>(x_.atom("image/png"))};
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(targets.data()), static_cast<int>(targets.size()));
        } else if (target == "UTF8_STRING") {
            XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        } else if (target == "image/png") {
            if (fault_ == never_answers) return;
            // Its deletion by the requestor asks for the first piece.
            XSelectInput(display, request.requestor, PropertyChangeMask);
            long total = picture_size;
            XChangeProperty(display, request.requestor, request.property, x_.atom("INCR"), 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&total), 1);
            requestor_ = request.requestor;
            property_ = request.property;
            pieces_ = 0;
        } else {
            served = false;
        }
        answer_request(x_, request, served);
    }

    // One piece, well short of the size announced; then nothing more, or the empty piece that ends a transfer.
    void next_piece() {
        if (pieces_++ > 0 && fault_ == stops_midway) return;
        std::string piece(pieces_ == 1 ? piece_size : 0, 'p');
        XChangeProperty(x_.display(), requestor_, property_, x_.atom("image/png"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
        XFlush(x_.display());
        if (piece.empty()) requestor_ = None;
    }

    Fault fault_;
    X11Connection x_;
    Window requestor_ = None;
    Atom property_ = None;
    int pieces_ = 0;
    std::jthread thread_;
};

// Another program asking for the clipboard on a connection of its own, one request at a time, and following large
// answers piece by piece as the agent serves them.
class Requestor {
public:
    Requestor() : x_(X11Connection::open().value()) {}

    X11Connection& x() { return x_; }

    // The property that the owner named in its answer to `target` asked into `property`: None for a refusal; none
    // when no answer came.
    std::optional<Atom> ask(const std::string& target, Atom property) {
        XConvertSelection(x_.display(), x_.atom("CLIPBOARD"), x_.atom(target), property, x_.window(), CurrentTime);
        XFlush(x_.display());
        Atom asked = x_.atom(target);
        auto answer = x_.wait_event(std::chrono::steady_clock::now() + 5s, [&](const XEvent& event) {
            return event.type == SelectionNotify && event.xselection.target == asked;
        });
        if (!answer) return std::nullopt;
        return answer->xselection.property;
    }

    // The next piece of a large answer, taken, which asks for the one after it; empty for the piece that ends the
    // transfer, none when no piece came.
    std::optional<std::string> next_piece(Atom property) {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            auto notice = x_.wait_event(deadline, [&](const XEvent& event) {
                return event.type == PropertyNotify && event.xproperty.atom == property &&
                       event.xproperty.state == PropertyNewValue;
            });
            if (!notice) return std::nullopt;
            if (auto piece = x_.take_property(property)) return piece->data;  // Else a notice of a value taken.
        }
    }

private:
    X11Connection x_;
};

// Bytes that differ from one place to the next, so that a piece out of place shows.
std::string large_picture() {
    std::string picture(1024 * 1024, '\0');
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i % 251);
    return picture;
}

class PasteDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.ready()) << desktop.failure();
        accessibility = AtspiAccessibility::create().value();
        clipboard = X11Clipboard::create(real_clock()).value();
        input = XTestInput::create(real_clock()).value();
        windows = EwmhWindows::create().value();
        paster = std::make_unique<Paster>(*accessibility, *clipboard, *input, *windows, real_clock());
    }

    pid_t start_editor() {
        auto pid = desktop.start_focused({"mousepad", "--disable-server"});
        EXPECT_GT(pid, 0);
        return pid;
    }

    // The editor's whole text, read back through accessibility as a doctor would see it.
    std::string editor_text(pid_t pid) {
        auto element = accessibility->focused_element(pid);
        return element ? accessibility->value(*element).value_or("") : "";
    }

    std::string clipboard_as(const std::string& type) {
        return desktop.run({"xclip", "-selection", "clipboard", "-o", "-t", type});
    }

    // A copy of the user's, served by xclip in the foreground so that the test can stop it. Its arrival is seen by
    // the list of types, which only xclip gives so short: reading the data itself would, before xclip owns the
    // clipboard, ask the paste's promise for its text and count as the target reading it.
    pid_t user_copies(const std::string& data, const std::string& type = "UTF8_STRING") {
        auto pid = desktop.start({"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i"}, data);
        for (int attempt = 0; attempt < 1000 && clipboard_as("TARGETS") != "TARGETS\n" + type + "\n"; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return pid;
    }

    VirtualDesktop desktop;
    std::unique_ptr<AtspiAccessibility> accessibility;
    std::unique_ptr<X11Clipboard> clipboard;
    std::unique_ptr<XTestInput> input;
    std::unique_ptr<EwmhWindows> windows;
    std::unique_ptr<Paster> paster;
};

TEST_F(PasteDesktop, VerifiesAccentsAndEmojiAtTheCaretOnEveryLayout) {
    auto editor = start_editor();
    struct Layout {
        const char* layout;
        const char* variant;
    };
    // What is tried here is the text; the editor that reloads its keyboard after a change of layout may take more
    // than the usual half second to read the clipboard on a busy or instrumented build.
    PasteTiming timing;
    timing.read.command = std::chrono::seconds(5);
    std::string expected;
    for (auto [layout, variant] : {Layout{"us", ""}, Layout{"fr", ""}, Layout{"ch", "fr"}, Layout{"us", "dvorak"}}) {
        SCOPED_TRACE(std::string(layout) + " " + variant);
        ASSERT_TRUE(desktop.set_layout(layout, variant));
        std::string text = std::string("Échographie : foie homogène, pas de lésion 🩺 (") + layout + ")\n";
        auto report = paster->insert(text, std::nullopt, timing);
        EXPECT_FALSE(report.failure) << "failure " << int(report.failure.value_or(PasteFailure{}));
        ASSERT_TRUE(report.verification);
        EXPECT_EQ(report.verification->method, "caret_text");
        EXPECT_TRUE(report.verification->verified);
        // The emoji counts two units, as the logic measures lengths.
        EXPECT_EQ(report.verification->length_delta, std::int64_t(text::utf16_length(text)));
        EXPECT_EQ(report.paste_key, "cmd");
        EXPECT_EQ(report.destination, "org.xfce.mousepad");
        EXPECT_EQ(report.clipboard_restored, true);
        expected += text;
    }
    EXPECT_EQ(editor_text(editor), expected);
}

// The agent reads through its reader program: the same paste is verified through it, and the field's text, accents
// and emoji included, comes back over its lines as it is.
TEST_F(PasteDesktop, IsVerifiedThroughTheReaderProgram) {
    auto editor = start_editor();
    AccessibilityProcess reader(real_clock(), {.program = QUORVEL_ACCESSIBILITY_READER});
    Paster through_reader(reader, *clipboard, *input, *windows, real_clock());
    std::string text = "Tension 12/8 « stable », pas de lésion 🩺\n";
    auto report = through_reader.insert(text, std::nullopt, PasteTiming{});
    ASSERT_TRUE(report.verification);
    EXPECT_EQ(report.verification->method, "caret_text");
    EXPECT_TRUE(report.verification->verified);
    EXPECT_EQ(report.verification->length_delta, std::int64_t(text::utf16_length(text)));
    auto field = reader.focused_element(editor);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(reader.value(*field), text);
    EXPECT_EQ(reader.text_length(*field), std::int64_t(text::utf16_length(text)));
    EXPECT_TRUE(reader.answers());
}

TEST_F(PasteDesktop, GivesTheUserEveryTypeBackWithALargeImage) {
    start_editor();
    std::string image(10 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = char((i * 2654435761u) >> 13);
    user_copies(image, "image/png");
    auto report = paster->insert("Conclusion : normal.", std::nullopt, PasteTiming{});
    EXPECT_EQ(report.verification->verified, true);
    EXPECT_EQ(report.clipboard_restored, true);
    auto back = clipboard_as("image/png");  // Through increments both ways: 10 MB.
    EXPECT_EQ(back.size(), image.size());
    EXPECT_TRUE(back == image);
    EXPECT_NE(clipboard_as("TARGETS").find("image/png"), std::string::npos);
}

TEST_F(PasteDesktop, KeepsEveryRepresentationOfAnotherProgramsCopy) {
    start_editor();
    auto other = X11Clipboard::create(real_clock()).value();  // Another program, on its own connection.
    other->write({{"UTF8_STRING", "Dr Martin", "UTF8_STRING", 8},
                  {"text/html", "<b>Dr Martin</b>", "text/html", 8},
                  {"text/uri-list", "file:///patients/martin.pdf\r\n", "text/uri-list", 8}});
    auto report = paster->insert("Vu en consultation.", std::nullopt, PasteTiming{});
    EXPECT_EQ(report.clipboard_restored, true);
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "Dr Martin");
    EXPECT_EQ(clipboard_as("text/html"), "<b>Dr Martin</b>");
    EXPECT_EQ(clipboard_as("text/uri-list"), "file:///patients/martin.pdf\r\n");
}

// An owner that falters on one representation of its copy: the paste still goes and the representations read whole
// come back, but the one cut short is not served as the user's, nor is the clipboard said to be put back.
TEST_F(PasteDesktop, AClipboardReadInPartIsNotToldAsPutBack) {
    start_editor();
    struct Case {
        const char* name;
        FaltersOnThePicture::Fault fault;
    };
    for (auto [name, fault] : {Case{"stops in the middle of the picture", FaltersOnThePicture::stops_midway},
                               Case{"ends the picture short of its size", FaltersOnThePicture::ends_short},
                               Case{"never answers for the picture", FaltersOnThePicture::never_answers}}) {
        SCOPED_TRACE(name);
        FaltersOnThePicture owner(fault);
        auto report = paster->insert("Vu en consultation. ", std::nullopt, PasteTiming{});
        EXPECT_FALSE(report.failure);
        EXPECT_TRUE(report.verification && report.verification->verified);
        EXPECT_EQ(report.clipboard_restored, false);
        EXPECT_EQ(clipboard_as("UTF8_STRING"), FaltersOnThePicture::text);
        EXPECT_EQ(clipboard_as("TARGETS").find("image/png"), std::string::npos);
    }
}

TEST_F(PasteDesktop, AHungOwnerDoesNotHangThePaste) {
    auto editor = start_editor();
    auto owner = user_copies("copie de l'utilisateur");
    ::kill(owner, SIGSTOP);
    auto report = paster->insert("Texte collé malgré tout.", std::nullopt, PasteTiming{});
    EXPECT_TRUE(report.verification && report.verification->verified);
    EXPECT_EQ(editor_text(editor), "Texte collé malgré tout.");
}

// A slow owner, as a remote-desktop client can be, answers after the read gave up on it. That late answer must never
// pass for the answer to a later read: the copy before, another patient's perhaps, would be read as the current one.
TEST_F(PasteDesktop, AnOwnersLateAnswerIsNeverTakenForALaterOne) {
    auto answers_late = [&](const std::string& copy) {
        auto owner = user_copies(copy);
        ::kill(owner, SIGSTOP);
        EXPECT_EQ(clipboard->text(), std::nullopt) << "while " << copy << " did not answer";
        ::kill(owner, SIGCONT);
        clipboard_as("TARGETS");  // xclip answers in order: once this is answered, so are the reads before.
        // Gone, so that the next copy's arrival is not seen in this one's list of types, which is the same.
        desktop.stop(owner);
    };
    answers_late("Patient : Dupont");
    answers_late("Patient : Martin");
    auto other = X11Clipboard::create(real_clock()).value();
    other->write({{"UTF8_STRING", "Patient : Bernard", "UTF8_STRING", 8}});
    EXPECT_EQ(clipboard->text(), "Patient : Bernard");
    auto saved = clipboard->snapshot();
    EXPECT_TRUE(saved.complete);
    ASSERT_EQ(saved.items.size(), 1u);
    EXPECT_EQ(saved.items[0].data, "Patient : Bernard");
}

// A program that stops asking for the pieces of a large copy has gone away or given up: after a second without a
// request its transfer ends, rather than holding the data for the life of the agent.
TEST_F(PasteDesktop, ALargeTransferNobodyFollowsEnds) {
    clipboard->write({{"image/png", std::string(1024 * 1024, 'x'), "image/png", 8}});
    auto requestor = X11Connection::open().value();
    auto* display = requestor.display();
    Atom property = requestor.atom("PIECES");
    XConvertSelection(display, requestor.atom("CLIPBOARD"), requestor.atom("image/png"), property, requestor.window(),
                      CurrentTime);
    XFlush(display);
    auto deadline = [](std::chrono::milliseconds after) { return std::chrono::steady_clock::now() + after; };
    auto new_value = [&](const XEvent& event) {
        return event.type == PropertyNotify && event.xproperty.atom == property &&
               event.xproperty.state == PropertyNewValue;
    };
    ASSERT_TRUE(requestor.wait_event(deadline(5000ms), [](const XEvent& e) { return e.type == SelectionNotify; }));
    auto announced = requestor.take_property(property);  // Its deletion asks for the first piece.
    ASSERT_TRUE(announced);
    ASSERT_EQ(announced->data_type, "INCR");

    std::this_thread::sleep_for(2500ms);
    while (requestor.wait_event(deadline(0ms), new_value)) {
    }
    auto first = requestor.take_property(property);  // Would ask for the second piece.
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->data.empty());
    EXPECT_FALSE(requestor.wait_event(deadline(1500ms), new_value));
}

// A program asks for the clipboard in the instant that the agent, having answered all that had come, turns to wait
// for more. It is answered all the same: left unseen, its request would keep it waiting, and the doctor's paste in it,
// until something else reached the agent.
TEST_F(PasteDesktop, ARequestComingAsTheAgentTurnsToWaitIsAnswered) {
    auto requestor = X11Connection::open().value();
    auto* display = requestor.display();
    Atom selection = requestor.atom("CLIPBOARD"), target = requestor.atom("UTF8_STRING");
    Atom property = requestor.atom("ASKED");
    std::atomic<bool> armed = false, asked = false;
    auto ask = [&, display, selection, target, property] {
        if (!armed.exchange(false)) return;
        XConvertSelection(display, selection, target, property, requestor.window(), CurrentTime);
        // The server answers the second round trip only after it has sent all that the first one made: the
        // request is then on the agent's connection.
        XSync(display, False);
        XSync(display, False);
        asked = true;
    };
    auto hooked = X11Clipboard::create(real_clock(), {.before_waiting = ask}).value();
    hooked->write({{"UTF8_STRING", "copie de l'utilisateur", "UTF8_STRING", 8}});
    armed = true;
    hooked->change_count();  // Wakes the serving thread, which then turns to wait again.
    ASSERT_TRUE(testing::eventually([&] { return asked.load(); }));
    auto answer = requestor.wait_event(std::chrono::steady_clock::now() + 2s,
                                       [](const XEvent& event) { return event.type == SelectionNotify; });
    ASSERT_TRUE(answer) << "the request was left unanswered";
    EXPECT_EQ(answer->xselection.property, property);
    auto served = requestor.take_property(property);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->data, "copie de l'utilisateur");
}

// A program asks for the clipboard just as the agent, quitting, has looked at what came for the last time. It is
// answered all the same, and once the agent has given the clipboard up the X server answers for it: left unseen, its
// request would keep that program waiting, and the doctor's paste in it, for as long as it waits.
TEST_F(PasteDesktop, ARequestComingAsTheAgentQuitsIsAnswered) {
    Requestor requestor;
    Atom property = requestor.x().atom("ASKED");
    std::atomic<bool> asked = false;
    auto ask = [&] {
        auto* display = requestor.x().display();
        XConvertSelection(display, requestor.x().atom("CLIPBOARD"), requestor.x().atom("UTF8_STRING"), property,
                          requestor.x().window(), CurrentTime);
        // The server answers the second round trip only after it has sent all that the first one made: the
        // request is then on the agent's connection.
        XSync(display, False);
        XSync(display, False);
        asked = true;
    };
    auto quitting = X11Clipboard::create(real_clock(), {.before_closing = ask}).value();
    quitting->write({{"UTF8_STRING", "copie de l'utilisateur", "UTF8_STRING", 8}});
    quitting.reset();
    ASSERT_TRUE(asked);
    auto answer = requestor.x().wait_event(std::chrono::steady_clock::now() + 2s,
                                           [](const XEvent& event) { return event.type == SelectionNotify; });
    ASSERT_TRUE(answer) << "the request was left unanswered";
    ASSERT_EQ(answer->xselection.property, property);
    auto served = requestor.x().take_property(property);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->data, "copie de l'utilisateur");
    EXPECT_EQ(requestor.ask("UTF8_STRING", property), None) << "the clipboard was not given up";
}

// A program in the middle of a large copy as the agent quits is served the rest of it. One that stops asking is given
// up on as always, and never sent the empty piece that would pass what it has for the whole copy; either way the
// agent's quitting ends.
TEST_F(PasteDesktop, ALargeTransferUnderWayAsTheAgentQuitsEndsWhole) {
    for (bool follows : {true, false}) {
        SCOPED_TRACE(follows ? "follows to the end" : "stops asking");
        Requestor requestor;
        Atom property = requestor.x().atom("PIECES");
        std::atomic<bool> closing = false;
        auto agent = X11Clipboard::create(real_clock(), {.before_closing = [&] { closing = true; }}).value();
        auto picture = large_picture();
        agent->write({{"image/png", picture, "image/png", 8}});
        ASSERT_EQ(requestor.ask("image/png", property), property);
        auto announced = requestor.x().take_property(property);  // Its deletion asks for the first piece.
        ASSERT_TRUE(announced);
        ASSERT_EQ(announced->data_type, "INCR");
        auto received = requestor.next_piece(property);
        ASSERT_TRUE(received);
        ASSERT_FALSE(received->empty());

        std::atomic<bool> quit = false;
        std::jthread quitting([&] {
            agent.reset();
            quit = true;
        });
        ASSERT_TRUE(testing::eventually([&] { return closing.load(); }));
        if (follows) {
            while (auto piece = requestor.next_piece(property)) {
                if (piece->empty()) break;
                *received += *piece;
            }
            EXPECT_EQ(received->size(), picture.size());
            EXPECT_TRUE(*received == picture);
        }
        EXPECT_TRUE(testing::eventually([&] { return quit.load(); })) << "quitting waits on the transfer";
        quitting.join();
        if (!follows) {
            auto left = requestor.x().take_property(property);
            EXPECT_TRUE(!left || !left->data.empty()) << "a cut transfer was ended as whole";
        }
    }
}

// A program gives up on a large copy midway and asks again into the same property, alone or among several targets
// asked at once, within the second in which the agent still waits for it to go on. It gets its new answer alone: no
// piece of the old copy is written into that property after it, where it would be taken for a part of what the
// program asks next.
TEST_F(PasteDesktop, AskingAgainIntoTheSamePropertyEndsTheTransferBefore) {
    for (bool among_several : {false, true}) {
        SCOPED_TRACE(among_several ? "among several targets" : "alone");
        TestClock clock;  // Not moved: the transfer given up on is never ended by the wait.
        auto agent = X11Clipboard::create(clock).value();
        agent->write(
            {{"image/png", large_picture(), "image/png", 8}, {"UTF8_STRING", "Patient : Dupont", "UTF8_STRING", 8}});
        Requestor requestor;
        auto& x = requestor.x();
        Atom property = x.atom("ASKED");
        ASSERT_EQ(requestor.ask("image/png", property), property);
        ASSERT_TRUE(x.take_property(property));       // The announcement; its deletion asks for the first piece.
        ASSERT_TRUE(requestor.next_piece(property));  // Asks for the second, then gives up.

        if (among_several) {
            Atom pairs = x.atom("PAIRS");
            std::vector<long> asked{static_cast<long>(x.atom("UTF8_STRING")), static_cast<long>(property)};
            XChangeProperty(x.display(), x.window(), pairs, x.atom("ATOM_PAIR"), 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(asked.data()), static_cast<int>(asked.size()));
            ASSERT_EQ(requestor.ask("MULTIPLE", pairs), pairs);
        } else {
            ASSERT_EQ(requestor.ask("UTF8_STRING", property), property);
        }
        auto text = x.take_property(property);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->data, "Patient : Dupont");
        // The agent answers in order: once this is answered, it has seen the deletion of the text.
        ASSERT_EQ(requestor.ask("TIMESTAMP", x.atom("SYNC")), x.atom("SYNC"));
        auto after = x.property(x.window(), property);
        EXPECT_FALSE(after) << "a piece of " << (after ? after->data.size() : 0) << " bytes of the old copy came after";
        testing::run_while_time_passes(clock, [&] { agent.reset(); });
    }
}

TEST_F(PasteDesktop, AWindowThatNeverReadsGivesNotReadAndTheUsersCopyBack) {
    user_copies("copie de l'utilisateur");
    ASSERT_GT(desktop.start_focused_titled({"xev"}, "Event Tester"), 0);
    auto report = paster->insert("Compte rendu", std::nullopt, PasteTiming{});
    EXPECT_EQ(report.failure, PasteFailure::not_read);
    EXPECT_FALSE(report.read_ms);
    EXPECT_EQ(report.clipboard_restored, true);
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "copie de l'utilisateur");
}

// A clipboard manager that takes a copy of every change, or the agent reading the clipboard for another feature,
// asks for the text while the paste waits for its target. Counted as the target's read, it would report the paste
// as done, and put the user's copy back before the target reads it: the target would paste that copy instead.
TEST_F(PasteDesktop, OnlyTheTargetsReadCounts) {
    struct Case {
        std::string_view reader;
        std::function<std::optional<std::string>()> read;
    };
    for (const auto& each : std::vector<Case>{
             {"another program", [&] { return std::optional(clipboard_as("UTF8_STRING")); }},
             {"the agent itself", [&] { return clipboard->text(); }},
         }) {
        SCOPED_TRACE(each.reader);
        user_copies("copie de l'utilisateur");
        auto target = desktop.start_focused_titled({"xev"}, "Event Tester");
        ASSERT_GT(target, 0);
        // xev does not say its pid; the window manager's list then names its program, as it does for most.
        auto window = desktop.run({"xdotool", "getactivewindow"});
        desktop.run({"xprop", "-id", window.substr(0, window.find('\n')), "-f", "_NET_WM_PID", "32c", "-set",
                     "_NET_WM_PID", std::to_string(target)});
        std::atomic<bool> pasting{true};
        int promised_reads = 0;
        std::thread meanwhile([&] {
            while (pasting)
                if (each.read() == "Compte rendu") ++promised_reads;
        });
        auto report = paster->insert("Compte rendu", std::nullopt, PasteTiming{});
        pasting = false;
        meanwhile.join();
        EXPECT_GT(promised_reads, 0);
        EXPECT_EQ(report.failure, PasteFailure::not_read);
        EXPECT_EQ(report.clipboard_restored, true);
        EXPECT_EQ(clipboard_as("UTF8_STRING"), "copie de l'utilisateur");
        desktop.stop(target);
    }
}

TEST_F(PasteDesktop, ACopyMadeDuringThePasteStays) {
    ASSERT_GT(desktop.start_focused_titled({"xev"}, "Event Tester"), 0);
    PasteTiming slow;
    slow.read.command = 5s;  // Room for the other copy; xev never reads, so the paste waits all of it.
    std::thread meanwhile([&] {
        for (int attempt = 0; attempt < 250 && clipboard_as("x-kde-passwordManagerHint") != "secret"; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        user_copies("copie faite entre-temps");
    });
    auto report = paster->insert("Compte rendu", std::nullopt, slow);
    meanwhile.join();
    EXPECT_EQ(report.failure, PasteFailure::not_read);
    EXPECT_EQ(report.clipboard_restored, false);
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "copie faite entre-temps");
}

// Another program copies in the very instant that the paste takes the clipboard, or takes it back for the user.
// Its copy, perhaps of another patient's text, is never pasted into the record, nor replaced by the user's old one.
struct CopyAsTaken {
    const char* name;
    int taking;         // The paste's first taking of the clipboard (the promise) or its second (the user's copy back).
    bool after = true;  // Just after the selection was found ours, or just before it is taken.
    std::string written;
    std::optional<PasteFailure> failure;
};

class PasteDesktopCopyAsTaken : public PasteDesktop, public ::testing::WithParamInterface<CopyAsTaken> {};

TEST_P(PasteDesktopCopyAsTaken, StaysAndIsNeverPasted) {
    auto editor = start_editor();
    auto other = X11Clipboard::create(real_clock()).value();  // Another program, on its own connection.
    std::atomic<int> takings = 0;
    std::atomic<bool> copied = false;
    auto copy_at = [&, taking = GetParam().taking](bool after) {
        return [&, taking, after] {
            if (after != GetParam().after || ++takings != taking) return;
            other->write({{"UTF8_STRING", "copie d'un autre programme", "UTF8_STRING", 8}});
            copied = true;
        };
    };
    auto hooked =
        X11Clipboard::create(real_clock(), {.before_taking = copy_at(false), .after_taking = copy_at(true)}).value();
    Paster paste(*accessibility, *hooked, *input, *windows, real_clock());
    auto report = paste.insert("Compte rendu", std::nullopt, PasteTiming{});
    ASSERT_TRUE(copied);
    EXPECT_EQ(report.failure, GetParam().failure);
    EXPECT_EQ(report.clipboard_restored, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // A paste, had one been posted, lands meanwhile.
    EXPECT_EQ(editor_text(editor), GetParam().written);
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "copie d'un autre programme");
}

INSTANTIATE_TEST_SUITE_P(Instants, PasteDesktopCopyAsTaken,
                         ::testing::Values(CopyAsTaken{"AsThePromiseIsTaken", 1, true, "", PasteFailure::not_read},
                                           CopyAsTaken{"AsTheUsersCopyIsTakenBack", 2, false, "Compte rendu",
                                                       std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the paste waits for the user to let go of a key, another program copies: the shortcut would paste that
// copy into the record, so none is posted.
TEST_F(PasteDesktop, ACopyMadeBeforeTheShortcutIsNeverPasted) {
    auto editor = start_editor();
    PasteTiming patient;
    patient.modifiers = 5s;  // Room for the other copy while Shift is down.
    desktop.run({"xdotool", "keydown", "Shift_L"});
    std::thread meanwhile([&] {
        for (int attempt = 0; attempt < 250 && clipboard_as("x-kde-passwordManagerHint") != "secret"; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        user_copies("copie faite entre-temps");
        desktop.run({"xdotool", "keyup", "Shift_L"});
    });
    auto report = paster->insert("Compte rendu", std::nullopt, patient);
    meanwhile.join();
    EXPECT_EQ(report.failure, PasteFailure::not_read);
    EXPECT_FALSE(report.paste_key);
    EXPECT_EQ(report.clipboard_restored, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // A paste, had one been posted, lands meanwhile.
    EXPECT_EQ(editor_text(editor), "");
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "copie faite entre-temps");
}

TEST_F(PasteDesktop, ThePromiseIsMarkedSecretAndAnEarlyReaderIsNoRead) {
    auto promise = clipboard->promise("Patient : Dupont", std::string("<p>Dupont</p>"));
    EXPECT_EQ(clipboard_as("x-kde-passwordManagerHint"), "secret");
    EXPECT_EQ(clipboard_as("text/html"), R"(<meta charset="utf-8"><p>Dupont</p>)");
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "Patient : Dupont");  // A clipboard history, before the keystroke.
    EXPECT_FALSE(promise->wait_for_read(0ms));
    promise->arm(0);  // No target known: any program's read counts.
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "Patient : Dupont");
    EXPECT_TRUE(promise->wait_for_read(0ms));
}

TEST_F(PasteDesktop, AnExplicitCopyStaysServed) {
    EXPECT_TRUE(clipboard->copy_text("Compte rendu copié", std::string("<p>Compte rendu copié</p>")));
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "Compte rendu copié");
    EXPECT_EQ(clipboard_as("text/html"), R"(<meta charset="utf-8"><p>Compte rendu copié</p>)");
    start_editor();
    paster->insert("Autre texte", std::nullopt, PasteTiming{});
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "Compte rendu copié");
}

TEST_F(PasteDesktop, ModifiersHeldOverASecondSendNoKeyButLockKeysDoNotCount) {
    auto editor = start_editor();
    desktop.run({"xdotool", "key", "Caps_Lock", "Num_Lock"});
    auto report = paster->insert("avec verrouillage", std::nullopt, PasteTiming{});
    EXPECT_TRUE(report.verification && report.verification->verified);
    desktop.run({"xdotool", "key", "Caps_Lock"});

    desktop.run({"xdotool", "keydown", "Control_L", "keydown", "Alt_L"});
    auto held = paster->insert(" jamais", std::nullopt, PasteTiming{});
    desktop.run({"xdotool", "keyup", "Alt_L", "keyup", "Control_L"});
    EXPECT_EQ(held.failure, PasteFailure::modifiers_held);
    EXPECT_FALSE(held.paste_key);
    EXPECT_EQ(held.clipboard_restored, true);
    EXPECT_EQ(editor_text(editor), "avec verrouillage");
}

TEST_F(PasteDesktop, TheShortcutsOwnModifiersReleasedLateDoNotSpoilThePaste) {
    auto editor = start_editor();
    // The doctor still holds Ctrl+Alt of the insertion shortcut when the paste begins.
    desktop.run({"xdotool", "keydown", "Control_L", "keydown", "Alt_L"});
    PasteTiming patient;
    patient.modifiers = 10s;  // Room for a loaded machine; the release below ends the wait long before.
    std::thread doctor([&] {
        // The promise is on the clipboard: the paste has begun and waits for the keys.
        for (int attempt = 0; attempt < 250 && clipboard_as("x-kde-passwordManagerHint") != "secret"; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        desktop.run({"xdotool", "keyup", "Alt_L", "keyup", "Control_L"});
    });
    auto report = paster->insert("Rate normale.", std::nullopt, patient);
    doctor.join();
    EXPECT_FALSE(report.failure);
    EXPECT_EQ(report.paste_key, "cmd");
    ASSERT_TRUE(report.verification);
    EXPECT_TRUE(report.verification->verified);
    // Ctrl+Alt+V would have pasted nothing, or something else: the field holds exactly the text.
    EXPECT_EQ(editor_text(editor), "Rate normale.");
    EXPECT_FALSE(input->modifiers_held());
}

#ifdef QUORVEL_RICH_TEXT_EDITOR
TEST_F(PasteDesktop, ARichTextFieldGetsTheHtml) {
    auto html_file = desktop.folder() / "field.html";
    auto text_file = desktop.folder() / "field.txt";
    auto editor = desktop.start_focused({QUORVEL_RICH_TEXT_EDITOR, html_file.string(), text_file.string()});
    ASSERT_GT(editor, 0);
    auto report = paster->insert("Foie normal. Rate normale.",
                                 std::string("<p><b>Foie</b> normal. <i>Rate</i> normale.</p>"), PasteTiming{});
    EXPECT_FALSE(report.failure);
    EXPECT_TRUE(report.read_ms);
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (int attempt = 0; attempt < 250 && read(text_file) != "Foie normal. Rate normale."; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read(text_file), "Foie normal. Rate normale.");
    // The field kept the markup: the bold and italic words are styled, the rest is not.
    auto html = read(html_file);
    EXPECT_NE(html.find(R"(font-weight:700;">Foie</span>)"), std::string::npos) << html;
    EXPECT_NE(html.find(R"(font-style:italic;">Rate</span>)"), std::string::npos) << html;
    // The field is read back through accessibility like any other.
    ASSERT_TRUE(report.verification);
    EXPECT_TRUE(report.verification->verified) << report.verification->method;
}
#endif

TEST_F(PasteDesktop, ReadsTheSelectionByAccessibilityAndNeverFromPrimary) {
    start_editor();
    paster->insert("Foie normal. Rate normale.", std::nullopt, PasteTiming{});
    desktop.run({"xdotool", "key", "shift+Home"});
    EXPECT_EQ(paster->selected_text(), "Foie normal. Rate normale.");
    EXPECT_EQ(paster->selected_text_passive(), "Foie normal. Rate normale.");

    // The highlight is gone, but the primary selection still holds it: nothing is selected.
    desktop.run({"xdotool", "key", "End"});
    EXPECT_EQ(paster->selected_text(), std::nullopt);
}

TEST_F(PasteDesktop, CaretContextCountsUtf16Units) {
    start_editor();
    paster->insert("ab😀cd", std::nullopt, PasteTiming{});
    desktop.run({"xdotool", "key", "Left", "Left"});
    auto context = paster->caret_context(3, 10);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->before, "b😀");
    EXPECT_EQ(context->after, "cd");
    EXPECT_TRUE(context->rect);
}

TEST_F(PasteDesktop, CapturesTheWindowBehindAtItsScaledSize) {
    auto editor = start_editor();
    auto window = windows->front_window(::getpid());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->pid, editor);
    auto capture = windows->capture(*window, 200);
    ASSERT_TRUE(capture) << capture.error();
    ASSERT_GE(capture->png.size(), 24u);
    EXPECT_EQ(capture->png.substr(1, 3), "PNG");
    auto be32 = [&](std::size_t at) {
        auto b = [&](std::size_t i) { return std::uint32_t(std::uint8_t(capture->png[at + i])); };
        return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    };
    EXPECT_EQ(std::max(be32(16), be32(20)), 200u);
}

// X keeps no copy of a clipboard: the doctor's, which the agent serves again after each paste, would be gone when the
// agent quits or restarts for an update. Where the desktop runs a clipboard manager, it is handed the copy first; a
// paste's text still on offer is never handed over, as it is kept out of clipboard histories.
TEST_F(PasteDesktop, TheDoctorsClipboardOutlivesTheAgentWhereAManagerRuns) {
    ClipboardManager manager;
    paster.reset();
    clipboard->write(
        {{"UTF8_STRING", "Patient : Dupont", "UTF8_STRING", 8}, {"text/html", "<b>Dupont</b>", "text/html", 8}});
    clipboard.reset();
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "Patient : Dupont");
    EXPECT_EQ(clipboard_as("text/html"), "<b>Dupont</b>");

    auto agent = X11Clipboard::create(real_clock()).value();
    auto promise = agent->promise("Compte rendu de Mme Dupont", std::nullopt);
    ASSERT_TRUE(promise);
    agent.reset();
    EXPECT_EQ(manager.saved().count("UTF8_STRING"), 1u);
    EXPECT_EQ(manager.saved().at("UTF8_STRING"), "Patient : Dupont");
}

}  // namespace
}  // namespace quorvel::desktop::linux
