// The bookkeeping of report jobs: how many run for each report, how many of their takes are not yet listed in the
// consultation, which report the doctor waits for, and one writing lock a report.
#include <algorithm>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/flow/flow.hpp"
#include "app/reports/reports.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"

namespace quorvel::reports {

namespace {

Background& background_of(App& app) { return state_of(app).background; }

void add_job(App& app, const std::string& key, const AudioFlag& flag) {
    auto& background = background_of(app);
    background.jobs.with([&](auto& jobs) { ++jobs[key]; });
    background.flags.with([&](auto& flags) { flags[key].push_back(flag); });
}

// True when this was the key's last job.
bool remove_job(App& app, const std::string& key, const AudioFlag& flag) {
    auto& background = background_of(app);
    background.flags.with([&](auto& flags) {
        if (auto found = flags.find(key); found != flags.end()) std::erase(found->second, flag);
    });
    return background.jobs.with([&](auto& jobs) {
        auto found = jobs.find(key);
        if (found == jobs.end()) return true;
        if (found->second > 1) {
            --found->second;
            return false;
        }
        jobs.erase(found);
        return true;
    });
}

// The wait for `key`, taken away.
bool take_wait(App& app, const std::string& key) {
    return background_of(app).waiting.with([&](std::optional<std::string>& waiting) {
        if (waiting != key) return false;
        waiting.reset();
        return true;
    });
}

// The caret in front is the open consultation's: once the doctor has left the consultation, or opened another
// patient's, the record in front may be the next patient's, and the report waited for stays in its own.
void paste_waited(App& app, const std::string& key) {
    if (consultation::current_id(app) != key) {
        log::info(log_target, "rapport attendu prêt, non collé : sa consultation n'est plus celle ouverte");
        return;
    }
    flow::paste_report(app, key);
}

}  // namespace

Job::Job(App& app, std::string key) : app_(app), key_(std::move(key)) {}

std::shared_ptr<Job> Job::start(App& app, std::string key) {
    auto job = std::make_shared<Job>(app, std::move(key));
    add_job(app, job->key_, job->flag_);
    widget::refresh(app);
    return job;
}

Job::~Job() {
    bool last = remove_job(app_, key_, flag_);
    // A failed job leaves no wait behind, so that no later end pastes an old report over its failure card.
    if ((last || failed_) && take_wait(app_, key_) && !failed_) paste_waited(app_, key_);
    widget::refresh(app_);
}

void Job::move_to(std::string key) {
    if (key == key_) return;
    add_job(app_, key, flag_);
    (void)remove_job(app_, key_, flag_);
    // Only once the old key has let the job go: a wait for it accepted until then follows the take, and one asked
    // for after finds no job and is answered at once. Moved before, a wait accepted in between would stay behind
    // with no job left to take it.
    background_of(app_).waiting.with([&](std::optional<std::string>& waiting) {
        if (waiting == key_) waiting = key;
    });
    key_ = std::move(key);
    widget::refresh(app_);
}

void answer_wait(App& app, const std::string& key) { (void)take_wait(app, key); }

bool busy(App& app, const std::string& key) {
    return background_of(app).jobs.with([&](const auto& jobs) { return jobs.contains(key); });
}

std::size_t pending_audios(App& app, const std::string& key) {
    return background_of(app).flags.with([&](const auto& flags) -> std::size_t {
        auto found = flags.find(key);
        if (found == flags.end()) return 0;
        return static_cast<std::size_t>(
            std::count_if(found->second.begin(), found->second.end(), [](const AudioFlag& flag) { return !*flag; }));
    });
}

bool waiting(App& app) { return background_of(app).waiting.get().has_value(); }

bool wait_for(App& app, const std::string& key) {
    if (!busy(app, key)) return false;
    background_of(app).waiting.set(key);
    // The last job may have ended between the look and the wait: no end would take the wait then, so it is taken
    // back here, and exactly one side inserts the report.
    if (!busy(app, key) && take_wait(app, key)) return false;
    widget::refresh(app);
    return true;
}

std::shared_ptr<std::mutex> writing_lock(App& app, const std::string& key) {
    return background_of(app).locks.with([&](auto& locks) {
        auto& lock = locks[key];
        if (!lock) lock = std::make_shared<std::mutex>();
        return lock;
    });
}

std::uint64_t stores_of(App& app, const std::string& key) {
    return background_of(app).stores.with([&](const auto& stores) {
        auto found = stores.find(key);
        return found == stores.end() ? 0 : found->second;
    });
}

void RetrySlot::forget(widget::Change change) {
    if (change != widget::Change::replaced) return;
    auto forgotten = retry_.take();
    if (forgotten && keep) keep(std::move(*forgotten));
}

bool RetrySlot::retry_pending() const {
    return retry_.with([](const std::optional<Retry>& retry) { return retry.has_value(); });
}

std::optional<std::string> RetrySlot::report() const {
    return retry_.with([](const std::optional<Retry>& retry) -> std::optional<std::string> {
        if (!retry) return std::nullopt;
        return retry->report_id;
    });
}

}  // namespace quorvel::reports
