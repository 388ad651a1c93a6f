#pragma once
// The radiology page of a browser, as the extension shows it to the agent: an open exam with its request, and
// its report as a real document with a caret. It answers the exam operations of the bridge by applying them to
// that document, checking the caret's surroundings and the whole report as the extension does, so that a test
// reads the report as the radiologist would. The radiologist's own typing goes through type() and edit().
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "support/scripted_browser.hpp"

namespace quorvel::testing {

class ExamPage {
public:
    // The script to give a ScriptedBrowser.
    ScriptedBrowser::Script script() {
        return [this](const json::Json& request) { return answer(request); };
    }

    // The exam that "examContext" reports; null for none.
    void open(json::Json exam) {
        std::lock_guard lock(mutex_);
        exam_ = std::move(exam);
    }
    void set_url(std::string url) {
        std::lock_guard lock(mutex_);
        url_ = std::move(url);
    }
    // The report and where the caret stands in it (a byte offset; the end when none).
    void set_report(std::string markdown, std::optional<std::size_t> caret = std::nullopt) {
        std::lock_guard lock(mutex_);
        document_ = std::move(markdown);
        caret_ = caret.value_or(document_.size());
    }
    void put_caret_before(std::string_view text) {
        std::lock_guard lock(mutex_);
        caret_ = document_.find(text);
    }
    std::string report() const {
        std::lock_guard lock(mutex_);
        return document_;
    }
    // The radiologist types at the caret.
    void type(std::string_view text) {
        std::lock_guard lock(mutex_);
        document_.insert(caret_, text);
        caret_ += text.size();
    }
    // The radiologist replaces a text of the report by another.
    void edit(std::string_view from, std::string_view to) {
        std::lock_guard lock(mutex_);
        auto at = document_.find(from);
        if (at == std::string::npos) return;
        document_.replace(at, from.size(), to);
        if (caret_ > at) caret_ = caret_ + to.size() - from.size();
    }
    // The report's field has the keyboard: the page's own caret operations, not only the exam's, reach it.
    void focus_report() {
        std::lock_guard lock(mutex_);
        focused_ = true;
    }
    // The next `count` writes at the caret find it moved (the radiologist typing in between).
    void move_caret_on_next_writes(int count) {
        std::lock_guard lock(mutex_);
        moved_ = count;
    }
    // Writes at the caret wait until released: the browser is slow.
    void hold_writes() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release_writes() {
        std::lock_guard lock(mutex_);
        held_ = false;
        released_.notify_all();
    }
    // How many requests of an operation came.
    int count(std::string_view op) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& seen : ops_) n += seen == op;
        return n;
    }

private:
    // The last `count` characters before, and the first `count` after, a byte offset.
    std::string before_caret(std::size_t count) const {
        std::size_t start = caret_;
        for (std::size_t taken = 0; start > 0 && taken < count; ++taken) {
            --start;
            while (start > 0 && (static_cast<unsigned char>(document_[start]) & 0xC0) == 0x80) --start;
        }
        return document_.substr(start, caret_ - start);
    }
    std::string after_caret(std::size_t count) const {
        std::size_t end = caret_;
        for (std::size_t taken = 0; end < document_.size() && taken < count; ++taken) {
            std::size_t next = end;
            (void)text::decode(document_, next);
            end = next;
        }
        return document_.substr(caret_, end - caret_);
    }
    json::Json context(const json::Json& request) const {
        return {{"before", before_caret(request.value("before", 0))},
                {"selected", ""},
                {"after", after_caret(request.value("after", 0))}};
    }

    json::Json insert_take(const json::Json& request, std::unique_lock<std::mutex>& lock) {
        released_.wait(lock, [&] { return !held_; });
        if (moved_ > 0) {
            --moved_;
            return {{"result", {{"ok", false}, {"reason", "moved"}}}};
        }
        if (request["expected"] != context(request)) return {{"result", {{"ok", false}, {"reason", "moved"}}}};
        auto markdown = request.value("markdown", "");
        document_.insert(caret_, markdown);
        caret_ += markdown.size();
        return {{"result", {{"ok", true}}}};
    }

    // Filling the focused field checks nothing: the text goes in at the caret.
    json::Json fill(const std::string& text) {
        document_.insert(caret_, text);
        caret_ += text.size();
        return {{"status", "filled"}, {"verified", true}, {"lengthDelta", text::utf16_length(text)}};
    }

    json::Json apply(const json::Json& request) {
        if (request.value("expected", "") != document_)
            return {{"result", {{"ok", false}, {"reason", "conflict"}, {"document", {{"markdown", document_}}}}}};
        document_ = request.value("markdown", "");
        caret_ = std::min(caret_, document_.size());
        return {{"result", {{"ok", true}, {"changed", 1}}}};
    }

    std::optional<json::Json> answer(const json::Json& request) {
        std::unique_lock lock(mutex_);
        auto op = request.value("op", "");
        ops_.push_back(op);
        if (op == "examContext") return json::Json{{"exam", exam_}};
        if (op == "openExam")
            return json::Json{{"exam", exam_.is_null() ? json::Json() : json::Json{{"examKey", exam_["examKey"]}}}};
        if (op == "pageUrl") return json::Json{{"url", url_}};
        if (op == "examCaretContext") return json::Json{{"result", {{"ok", true}, {"context", context(request)}}}};
        if (op == "examInsertTake") return insert_take(request, lock);
        if (focused_ && op == "caretContext") return json::Json{{"context", context(request)}};
        if (focused_ && op == "insertTake") return insert_take(request, lock);
        if (focused_ && op == "fillFocused") return fill(request.value("text", ""));
        if (op == "readDocument")
            return json::Json{{"result", {{"ok", true}, {"document", {{"markdown", document_}}}}}};
        if (op == "applyDocument") return apply(request);
        return json::Json{{"ok", true}};
    }

    mutable std::mutex mutex_;
    std::condition_variable released_;
    json::Json exam_;
    std::string url_;
    std::string document_;
    std::size_t caret_ = 0;
    int moved_ = 0;
    bool held_ = false;
    bool focused_ = false;
    std::vector<std::string> ops_;
};

}  // namespace quorvel::testing
