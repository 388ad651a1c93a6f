/*
 * Cuts captured sound into segments and uploads each on its own task, within a shared limit on the
 * bytes held in memory. Under the cutting lock, a chunk becomes samples, completed segments are
 * counted as started and queued, and the queue is either taken for sending or left while a hold
 * lasts. Sending happens after that lock is released, and an upload reports back through the
 * counters that `finish` and the removal task of `abandon` wait on. A segment counted as started
 * must therefore be counted as ended exactly once, whatever became of it.
 */
#include "app/reports/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <tuple>
#include <utility>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/audio_functions.hpp"
#include "core/api/records/ids.hpp"
#include "core/api/report_functions.hpp"
#include "core/audio/segments.hpp"

namespace quorvel::reports {

namespace {

bool segmented_wanted(App& app, const AgentConfig& config) {
    // A value in the configuration wins, even when it is false; the templates decide only when it
    // is absent, and no templates means no streaming.
    if (config.segmented_transcription) return *config.segmented_transcription;
    auto templates = flow::templates(app);
    return templates && templates->segmented_transcription.value_or(false);
}

// A blank account counts as none, so `begin` refuses it; " Dr.A " and "dr.a" give the same
// account.
std::optional<std::string> account_of(const AgentConfig& config) {
    if (!config.account) return std::nullopt;
    auto account = text::to_lower(text::trim(*config.account));
    if (account.empty()) return std::nullopt;
    return account;
}

}  // namespace

std::shared_ptr<Session> Session::begin(App& app, std::optional<std::string> report_id,
                                        std::optional<std::string> audio_id) {
    auto config = AgentConfig::load();
    if (!segmented_wanted(app, config) || !config.keep_audio) return nullptr;
    if (config.transcriber != "quorvel" || config.api_token.value_or("").empty()) return nullptr;
    auto mode = flow::current_mode(app);
    const auto* chosen = mode.template_of();
    if (!chosen) return nullptr;
    auto account = account_of(config);
    if (!report_id || !account) return nullptr;
    auto client = QuorvelApi::from_config(config);
    if (!client) return nullptr;
    auto audio = api::AgentAudio::create(0, app.clock());
    // The caller's id is kept when there is one, so that the segments and the take's copy can bear
    // the same id.
    audio.id = audio_id.value_or(api::new_id());
    // Its segments stop sending at quit: the take's copy on the disk holds them all.
    auto stopping = client->stopping_with(state_of(app).quit_token());
    // The session has to be owned by a `shared_ptr`: `send` and `abandon` call
    // `shared_from_this()` to keep it alive in their tasks.
    return std::make_shared<Session>(app, std::move(stopping), std::move(*account), std::move(audio), *chosen,
                                     std::move(*report_id));
}

Session::Session(App& app, QuorvelApi client, std::string account, api::AgentAudio audio, ReportTemplate chosen,
                 std::string report_id, SendSegment send_segment)
    : app_(app),
      client_(std::move(client)),
      account_(std::move(account)),
      audio_(std::move(audio)),
      chosen_(std::move(chosen)),
      report_id_(std::move(report_id)),
      send_segment_(std::move(send_segment)) {}

void Session::push(std::string_view pcm16) {
    auto cut = cutting_.with([&](Cutting& cutting) {
        if (cutting.abandoned) return Cut{};
        auto completed = cutting.accumulator.push(segments::pcm16_samples(pcm16));
        // Counted before the lock is released, so a `finish` or `abandon` that comes next already
        // sees these segments as pending.
        count_started(completed.size());
        std::ranges::move(completed, std::back_inserter(cutting.waiting));
        return cutting.held ? Cut{} : take_waiting(cutting);
    });
    send_all(std::move(cut));
}

// The braces evaluate left to right, so the first index is read before the queue is emptied. With
// 4 segments cut and 1 waiting, the first index is 3; read after the exchange, it would be 4.
Session::Cut Session::take_waiting(Cutting& cutting) { return {cutting.left(), std::exchange(cutting.waiting, {})}; }

void Session::send_all(Cut cut) {
    for (std::size_t at = 0; at < cut.segments.size(); ++at) send(cut.first + at, std::move(cut.segments[at]), false);
}

void Session::count_started(std::uint64_t segments) {
    std::lock_guard lock(uploads_mutex_);
    uploads_.started += segments;
}

void Session::send(std::uint64_t index, segments::Samples samples, bool last) {
    auto bytes = static_cast<std::uint64_t>(samples.size()) * 2;
    auto& state = state_of(app_);
    // The bytes are reserved before the check, so two sends cannot both claim the same room. With
    // a limit of 100 and 80 in use, a segment of 30 makes 110, gives its 30 back and ends as not
    // sent.
    if (state.sending_bytes.fetch_add(bytes) + bytes > State::sending_limit) {
        state.sending_bytes.fetch_sub(bytes);
        log::warn(segments_target,
                  "segment {} not held in memory (network too slow): the backend transcribes the whole file", index);
        return ended(false);
    }
    state.keep(spawn(fmt::format("segment-{}", index), [self = shared_from_this(), index, samples = std::move(samples),
                                                        last, bytes](std::stop_token) mutable {
        // The segment is held once while it sends: as its WAV, the samples freed. However it ends, it gives its
        // bytes back and counts as ended, or the stop would wait out the segment wait and a cancel's removal never go.
        bool sent = false;
        try {
            auto wav = segments::segment_wav(std::exchange(samples, {}));
            sent = self->upload(index, wav, last);
        } catch (const std::exception& error) {
            log::warn(segments_target, "segment {} not sent: {}", index, error.what());
        } catch (...) {
            log::warn(segments_target, "segment {} not sent: unknown failure", index);
        }
        state_of(self->app_).sending_bytes.fetch_sub(bytes);
        self->ended(sent);
    }));
}

bool Session::upload(std::uint64_t index, const std::string& wav, bool last) {
    auto report_id = report_id_.get();  // Both attempts go to the report the segment was cut for.
    auto attempt = [&] { return send_segment_(client_, account_, report_id, audio_.id, index, wav, last); };
    auto first = attempt();
    if (first) return true;
    log::warn(segments_target, "segment {}: {}, one retry", index, first.error().text());
    // A wait cut short by the stop returns false, and the second attempt is not made.
    if (!app_.clock().sleep_for(state_of(app_).timings.segment_retry, client_.stop())) return false;
    auto second = attempt();
    if (second) return true;
    log::warn(segments_target, "segment {} not sent: {}", index, second.error().text());
    return false;
}

// A failed or refused segment also counts as ended; otherwise a waiter would see fewer ended than
// started for good.
void Session::ended(bool sent) {
    std::lock_guard lock(uploads_mutex_);
    ++uploads_.ended;
    if (!sent) ++uploads_.not_sent;
    uploads_done_.notify_all();
}

std::uint64_t Session::finish() {
    // Ends a hold too, so waiting segments leave before the remainder. The count is read after the
    // flush and includes it: after segments 0 to 2, the remainder makes the count 4 and goes as
    // index 3, marked last.
    auto [waiting, rest, count] = cutting_.with([&](Cutting& cutting) {
        cutting.held = false;
        auto cut = take_waiting(cutting);
        auto remainder = cutting.accumulator.flush_remainder();
        if (remainder) count_started(1);
        return std::tuple(std::move(cut), std::move(remainder), cutting.accumulator.segments());
    });
    send_all(std::move(waiting));
    if (rest) send(count - 1, std::move(*rest), true);
    auto limit = state_of(app_).timings.segments_wait;
    std::unique_lock lock(uploads_mutex_);
    // Running out of time cancels no upload; their tasks go on while the caller continues.
    bool all = app_.clock().wait_for(lock, uploads_done_, limit, client_.stop(),
                                     [&] { return uploads_.ended == uploads_.started; });
    if (!all && client_.stop().stop_requested())
        log::info(segments_target, "segments still sending at the agent's quit: the copy on the disk holds the take");
    else if (!all)
        log::warn(segments_target, "segments still sending after {} s: going on",
                  std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    else if (uploads_.not_sent > 0)
        log::warn(segments_target, "{}/{} segments not sent: the backend transcribes the whole file", uploads_.not_sent,
                  count);
    // Includes segments that were not sent, so it is the number cut, not the number the server
    // received.
    return count;
}

void Session::abandon() {
    // In the push's own step: a chunk that the capture thread hands over now either cut its segment before, and
    // the segment counts among the uploads waited for, or finds the take abandoned.
    // Segments that a placement held back never leave: the removal waits only for the uploads that began.
    auto [left, held_back] = cutting_.with([](Cutting& cutting) {
        cutting.abandoned = true;
        // Read before the queue is emptied: with 2 segments cut and both waiting, `left()` is 0,
        // but it would be 2 afterwards.
        auto began = cutting.left();
        return std::pair(began, std::exchange(cutting.waiting, {}).size());
    });
    // Held segments were counted as started when cut, so each is ended here although it never had
    // a task.
    for (std::size_t at = 0; at < held_back; ++at) ended(false);
    if (left == 0) return;
    state_of(app_).keep(spawn("segments-removal", [self = shared_from_this()](std::stop_token) {
        {
            std::unique_lock lock(self->uploads_mutex_);
            // Unlike `finish`, this wait has no time limit: a removal sent earlier could be
            // overtaken by an upload still running.
            self->uploads_done_.wait(lock, [&] { return self->uploads_.ended == self->uploads_.started; });
        }
        json::Json body = {{"reportId", self->report_id()}, {"audioId", self->audio_.id}};
        // A quit does not keep a cancelled take's segments on the server, where its report could take them.
        auto client = self->client_.stopping_with({});
        if (auto removed = client.call_with_timeout("deleteReportAudio", body, api::report_timeout); !removed)
            log::warn(segments_target, "cancelled dictation's segments not removed: {}", removed.error().text());
    }));
}

bool Session::hold() {
    return cutting_.with([](Cutting& cutting) {
        // Once a segment has left, its report is settled, so the hold is refused and nothing
        // changes.
        if (cutting.left() != 0) return false;
        cutting.held = true;
        return true;
    });
}

void Session::release() {
    auto cut = cutting_.with([](Cutting& cutting) {
        cutting.held = false;
        // Emptying the queue raises `left()` under the lock, so `retarget` already refuses before
        // any of these segments' tasks reads the report id. With nothing waiting, the report can
        // still change.
        return take_waiting(cutting);
    });
    send_all(std::move(cut));
}

bool Session::retarget(const std::string& report_id) {
    return cutting_.with([&](const Cutting& cutting) {
        if (cutting.left() != 0) return false;
        // Set under the cutting lock, so no segment can be taken for sending between the check and
        // the change.
        report_id_.set(report_id);
        return true;
    });
}

}  // namespace quorvel::reports
