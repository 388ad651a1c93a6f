#include "app/live/record.hpp"

#include <algorithm>

namespace quorvel::live {

namespace {

void add_words(std::string& text, const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += ' ';
    text += part;
}

}  // namespace

std::string Record::finals_from(std::size_t from) const {
    std::string text;
    for (auto i = std::min(from, finals.size()); i < finals.size(); ++i) add_words(text, finals[i]);
    return text;
}

std::string Record::text_from(std::size_t from) const {
    auto text = finals_from(from);
    add_words(text, interim);
    return text;
}

void Record::reset_take() {
    finals.clear();
    interim.clear();
    pending.clear();
    cutter = PieceCutter{};
    gate.start_take();
    chunks = pieces_cut = owed = voiced_total_ms = invented = 0;
    shown_from = 0;
    cut_times.clear();
    piece_voiced_ms.clear();
    sent_audio = bracket_lost = voice_unanswered = false;
}

void Record::drop_session() {
    std::erase_if(closing, [](const Task<void>& task) { return task.ready(); });
    if (!session) return;
    if (auto threads = std::move(*session).retire(); threads.valid()) closing.push_back(std::move(threads));
    session.reset();
    owed = 0;
}

void Record::retire_session() {
    drop_session();
    ++generation;
}

void Record::lose_session() {
    if (taking && session && session->take_open()) {
        bracket_lost = true;
        // The piece being spoken opened on voice, and the service showed nothing of it: whatever a new session
        // answers, its words are only in the recording.
        if (interim.empty()) voice_unanswered = true;
    }
    // Pieces whose words had not come back yet are lost with the session, whatever a new one answers: only the
    // recording still holds them.
    if (taking && owed > 0) voice_unanswered = true;
    drop_session();
    piece_voiced_ms.clear();
    voiced_total_ms = voice_unknown;
    if (!interim.empty()) finals.push_back(std::exchange(interim, {}));
}

bool Record::end_for_stop() {
    auto waiting = std::exchange(pending, {});
    auto voiced = std::exchange(gate.voiced_ms, 0);
    voiced_total_ms += voiced;
    if (!session) {
        // What waited for a session that never came was heard by nobody.
        if (!waiting.empty()) voice_unanswered = true;
        return false;
    }
    for (const auto& chunk : waiting)
        if (!session->send_audio(chunk)) voice_unanswered = true;  // The session died under the take.
    bool open = session->take_open();
    bool ended = open && session->end_take();
    // An end that never left is answered by no final: the voice of its bracket is only in the recording now.
    if (open && !ended) voice_unanswered = true;
    if (ended) ++owed;
    if (!session->relay()) return false;
    if (ended) piece_voiced_ms.push_back(voiced);
    return true;
}

bool Record::finals_settled() const {
    if (!session) return true;
    if (owed > 0) return false;
    // A session that can send no more never closes the bracket that its last words belong to.
    return interim.empty() || !session->is_open();
}

void Record::close_take() {
    bool owes = late();
    taking = false;
    finals.clear();
    interim.clear();
    shown_from = 0;
    if (session && (owes || !session->is_open())) retire_session();
}

std::uint64_t Record::install(LiveSession opened, TimePoint now) {
    if (session) lose_session();
    drop_session();  // Forgets the dropped sessions that have finished closing.
    session.emplace(std::move(opened));
    generation += 1;
    for (auto& chunk : pending) (void)session->send_audio(chunk);
    if (!pending.empty()) sent_audio = true;
    pending.clear();
    last_sent = now;
    return generation;
}

namespace {

void keep(Record& record, std::string pcm, bool voiced) {
    if (record.pending.size() < pending_limit) {
        record.pending.push_back(std::move(pcm));
        return;
    }
    // The oldest minute waits; what is said beyond it has to come from the recording at the stop.
    if (voiced) record.voice_unanswered = true;
}

void cut_piece(Record& record, TimePoint now) {
    ++record.pieces_cut;
    ++record.owed;
    record.cut_times.push_back(now);
    auto voiced = std::exchange(record.gate.voiced_ms, 0);
    record.voiced_total_ms += voiced;
    record.piece_voiced_ms.push_back(voiced);
}

}  // namespace

void take_chunk(Record& record, std::string pcm, TimePoint now) {
    // A cancelled take's capture thread can still hand over the chunk it was draining: kept or sent, it would open
    // the next take's bracket with this take's voice.
    if (!record.taking) return;
    ++record.chunks;
    bool voiced = record.gate.process(std::span(pcm.data(), pcm.size()));
    if (!record.session) {
        // Silence before the first voiced chunk is worth nothing; from there on the order of the audio counts.
        if (voiced || !record.pending.empty()) keep(record, std::move(pcm), voiced);
        return;
    }
    auto& session = *record.session;
    if (!voiced && !session.take_open() && record.pending.empty()) return;
    if (!session.send_audio(pcm)) return keep(record, std::move(pcm), voiced);
    record.last_sent = now;
    record.sent_audio = true;
    if (session.relay() && record.cutter.after_chunk(pcm) && session.end_take()) cut_piece(record, now);
}

}  // namespace quorvel::live
