#pragma once
// The radiology page of a browser, as the extension shows it to the agent: an open exam with its request, and
// its report as a real document with a caret. Each exam has its own report; the page shows the open exam's, and
// refuses the report operations of any other exam as the extension does. It answers the exam operations of the
// bridge by applying them to that document, checking the caret's surroundings and the whole report as the
// extension does, so that a test reads the report as the radiologist would. The radiologist's own typing goes
// through type() and edit().
//
// It also keeps every write it accepted, with what changed since the agent read what that write expected (the
// caret's surroundings or the whole report): a write that the page's own check let through although the
// radiologist typed, another exam was opened or the page moved meanwhile is one that no route saw coming.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "support/scripted_browser.hpp"

namespace quorvel::testing {

class ExamPage {
public:
    // A write that the page accepted.
    struct Write {
        std::string op;
        std::string report;               // the key of the exam whose report took it; empty on a page without an exam
        std::string text;                 // what came in; for a whole report, only what differs from before
        bool checked = true;              // false for a write that expected nothing of the page
        std::vector<std::string> unseen;  // "typing", "exam", "page" changed since the read it expected; "no read"
    };

    // The script to give a ScriptedBrowser.
    ScriptedBrowser::Script script() {
        return [this](const json::Json& request) { return answer(request); };
    }

    // The exam that "examContext" reports; null for none. Its report is shown, as it was left.
    void open(json::Json exam) {
        std::lock_guard lock(mutex_);
        exam_ = std::move(exam);
    }
    void set_url(std::string url) {
        std::lock_guard lock(mutex_);
        url_ = std::move(url);
    }
    // The doctor opens another exam, at another address, just after the page has told what it shows.
    void open_after_context(json::Json exam, std::string url) {
        std::lock_guard lock(mutex_);
        next_ = std::pair{std::move(exam), std::move(url)};
    }
    // The shown report and where the caret stands in it (a byte offset; the end when none).
    void set_report(std::string markdown, std::optional<std::size_t> caret = std::nullopt) {
        std::lock_guard lock(mutex_);
        auto& shown = this->shown();
        shown.document = std::move(markdown);
        shown.caret = caret.value_or(shown.document.size());
        ++shown.edits;
    }
    void put_caret_before(std::string_view text) {
        std::lock_guard lock(mutex_);
        shown().caret = shown().document.find(text);
    }
    std::string report() const {
        std::lock_guard lock(mutex_);
        auto found = reports_.find(open_key());
        return found == reports_.end() ? std::string() : found->second.document;
    }
    // The report of one exam, shown or not.
    std::string report_of(const std::string& exam_key) const {
        std::lock_guard lock(mutex_);
        auto found = reports_.find(exam_key);
        return found == reports_.end() ? std::string() : found->second.document;
    }
    // The radiologist types at the caret.
    void type(std::string_view text) {
        std::lock_guard lock(mutex_);
        write_at_caret(shown(), text);
    }
    // The radiologist replaces a text of the report by another.
    void edit(std::string_view from, std::string_view to) {
        std::lock_guard lock(mutex_);
        auto& shown = this->shown();
        auto at = shown.document.find(from);
        if (at == std::string::npos) return;
        shown.document.replace(at, from.size(), to);
        if (shown.caret > at) shown.caret = shown.caret + to.size() - from.size();
        ++shown.edits;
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
    std::vector<Write> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    struct Report {
        std::string document;
        std::size_t caret = 0;
        std::uint64_t edits = 0;  // every change of the document, the agent's writes included
    };
    // What the agent read of the page, to be expected unchanged by a later write.
    struct Read {
        std::string kind;  // "caret" or "document"
        json::Json answer;
        std::string report;
        std::uint64_t edits = 0;
        std::string url;
    };

    std::string open_key() const { return exam_.is_object() ? exam_.value("examKey", std::string()) : std::string(); }
    Report& shown() { return reports_[open_key()]; }
    json::Json open_exam_json() const { return open_key().empty() ? json::Json() : json::Json(open_key()); }
    // The report that an exam operation addresses: the shown one, and only when its exam is the one open.
    Report* addressed(const json::Json& request) {
        auto key = request.value("examKey", std::string());
        if (key.empty() || key != open_key()) return nullptr;
        return &shown();
    }

    static void write_at_caret(Report& report, std::string_view text) {
        report.document.insert(report.caret, text);
        report.caret += text.size();
        ++report.edits;
    }

    // The last `count` characters before, and the first `count` after, the caret.
    static std::string before_caret(const Report& report, std::size_t count) {
        std::size_t start = report.caret;
        for (std::size_t taken = 0; start > 0 && taken < count; ++taken) {
            --start;
            while (start > 0 && (static_cast<unsigned char>(report.document[start]) & 0xC0) == 0x80) --start;
        }
        return report.document.substr(start, report.caret - start);
    }
    static std::string after_caret(const Report& report, std::size_t count) {
        std::size_t end = report.caret;
        for (std::size_t taken = 0; end < report.document.size() && taken < count; ++taken) {
            std::size_t next = end;
            (void)text::decode(report.document, next);
            end = next;
        }
        return report.document.substr(report.caret, end - report.caret);
    }
    static json::Json context(const Report& report, const json::Json& request) {
        return {{"before", before_caret(report, request.value("before", 0))},
                {"selected", ""},
                {"after", after_caret(report, request.value("after", 0))}};
    }

    json::Json read(std::string kind, json::Json answer) {
        reads_.push_back({std::move(kind), answer, open_key(), shown().edits, url_});
        return answer;
    }
    // What changed since the latest read whose answer the write expected.
    std::vector<std::string> unseen(std::string_view kind, const json::Json& expected) {
        for (auto read = reads_.rbegin(); read != reads_.rend(); ++read) {
            if (read->kind != kind || read->answer != expected) continue;
            std::vector<std::string> changes;
            if (read->report != open_key())
                changes.emplace_back("exam");
            else if (read->edits != shown().edits)
                changes.emplace_back("typing");
            if (read->url != url_) changes.emplace_back("page");
            return changes;
        }
        return {"no read"};
    }
    void accepted(std::string op, std::string text, bool checked, std::vector<std::string> changes) {
        writes_.push_back({std::move(op), open_key(), std::move(text), checked, std::move(changes)});
    }

    json::Json insert_take(const json::Json& request, std::unique_lock<std::mutex>& lock, bool of_exam) {
        released_.wait(lock, [&] { return !held_; });
        if (of_exam && !addressed(request)) return {{"result", {{"ok", false}, {"reason", "no-exam"}}}};
        if (!of_exam && names_another_exam(request)) return {{"result", {{"ok", false}, {"reason", "other-exam"}}}};
        if (moved_ > 0) {
            --moved_;
            return {{"result", {{"ok", false}, {"reason", "moved"}}}};
        }
        auto& report = shown();
        // A write that expects nothing around the caret checks nothing.
        auto expected = request.value("expected", json::Json());
        bool checked = !expected.is_null();
        if (checked && expected != context(report, request)) return {{"result", {{"ok", false}, {"reason", "moved"}}}};
        auto changes = checked ? unseen("caret", expected) : std::vector<std::string>{};
        auto markdown = request.value("markdown", "");
        write_at_caret(report, markdown);
        accepted(request.value("op", ""), markdown, checked, std::move(changes));
        return {{"result", {{"ok", true}}}};
    }
    json::Json caret(const json::Json& request, bool of_exam) {
        if (of_exam && !addressed(request)) return {{"result", {{"ok", false}, {"reason", "no-exam"}}}};
        auto answer = read("caret", context(shown(), request));
        if (of_exam) return {{"result", {{"ok", true}, {"context", answer}}}};
        return {{"context", answer}};
    }

    // A write at the page's caret that names its exam (null for none) goes only into that exam's report.
    bool names_another_exam(const json::Json& request) const {
        return request.contains("examKey") && request.value("examKey", json::Json()) != open_exam_json();
    }

    // Filling the focused field checks nothing but the exam it names: the text goes in at the caret.
    json::Json fill(const json::Json& request) {
        if (names_another_exam(request)) return {{"ok", false}, {"error", "other-exam"}};
        auto text = request.value("text", "");
        write_at_caret(shown(), text);
        accepted("fillFocused", text, false, {});
        return {{"status", "filled"}, {"verified", true}, {"lengthDelta", text::utf16_length(text)}};
    }

    json::Json read_document(const json::Json& request) {
        auto* report = addressed(request);
        if (!report) return {{"result", {{"ok", false}, {"reason", "no-exam"}}}};
        read("document", report->document);
        return {{"result", {{"ok", true}, {"document", {{"markdown", report->document}}}}}};
    }
    json::Json apply(const json::Json& request) {
        auto* report = addressed(request);
        if (!report) return {{"result", {{"ok", false}, {"reason", "no-exam"}}}};
        // A write without the document it expects replaces whatever the report holds: it checks nothing.
        bool checked = request.contains("expected");
        if (checked && request.value("expected", "") != report->document)
            return {
                {"result", {{"ok", false}, {"reason", "conflict"}, {"document", {{"markdown", report->document}}}}}};
        auto changes = checked ? unseen("document", request["expected"]) : std::vector<std::string>{};
        auto markdown = request.value("markdown", "");
        auto added = put_in_place(*report, markdown);
        accepted("applyDocument", std::move(added), checked, std::move(changes));
        return {{"result", {{"ok", true}, {"changed", 1}}}};
    }
    // Replaces the report by `markdown` and answers the text that came in: what differs between the two once
    // their common beginning and end are set aside, so that a write is judged by what it wrote, not by the
    // takes that the report held before it. The caret keeps its place before the change, and follows the text
    // after it.
    static std::string put_in_place(Report& report, const std::string& markdown) {
        const auto& old = report.document;
        std::size_t head = 0;
        while (head < old.size() && head < markdown.size() && old[head] == markdown[head]) ++head;
        std::size_t tail = 0;
        while (tail < old.size() - head && tail < markdown.size() - head &&
               old[old.size() - 1 - tail] == markdown[markdown.size() - 1 - tail])
            ++tail;
        // Neither cut falls inside a character.
        auto inside = [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; };
        while (head > 0 && head < markdown.size() && inside(markdown[head])) --head;
        while (tail > 0 && inside(markdown[markdown.size() - tail])) --tail;
        auto added = markdown.substr(head, markdown.size() - head - tail);
        if (report.caret >= old.size() - tail)
            report.caret = report.caret + markdown.size() - old.size();
        else if (report.caret > head)
            report.caret = markdown.size() - tail;
        report.document = markdown;
        ++report.edits;
        return added;
    }

    std::optional<json::Json> answer(const json::Json& request) {
        std::unique_lock lock(mutex_);
        auto op = request.value("op", "");
        ops_.push_back(op);
        if (op == "examContext") {
            json::Json told{{"exam", exam_}};
            if (next_) std::tie(exam_, url_) = *std::exchange(next_, std::nullopt);
            return told;
        }
        if (op == "openExam")
            return json::Json{{"exam", exam_.is_null() ? json::Json() : json::Json{{"examKey", exam_["examKey"]}}}};
        if (op == "pageUrl") return json::Json{{"url", url_}};
        if (op == "examCaretContext") return caret(request, true);
        if (op == "examInsertTake") return insert_take(request, lock, true);
        if (focused_ && op == "caretContext") return caret(request, false);
        if (focused_ && op == "insertTake") return insert_take(request, lock, false);
        if (focused_ && op == "fillFocused") return fill(request);
        if (op == "readDocument") return read_document(request);
        if (op == "applyDocument") return apply(request);
        return json::Json{{"ok", true}};
    }

    mutable std::mutex mutex_;
    std::condition_variable released_;
    json::Json exam_;
    std::string url_;
    std::optional<std::pair<json::Json, std::string>> next_;
    std::map<std::string, Report> reports_;
    int moved_ = 0;
    bool held_ = false;
    bool focused_ = false;
    std::vector<std::string> ops_;
    std::vector<Read> reads_;
    std::vector<Write> writes_;
};

}  // namespace quorvel::testing
