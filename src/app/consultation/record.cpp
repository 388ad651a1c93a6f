// The consultation record, the merge of the server's view into it, and the store's lookups.
#include <algorithm>

#include "app/consultation/consultation.hpp"
#include "base/text.hpp"

namespace quorvel::consultation {

namespace {

bool contains(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

template <class Item>
bool lists(const std::vector<Item>& items, std::string_view id) {
    return std::any_of(items.begin(), items.end(), [&](const Item& item) { return item.id == id; });
}

// The server's notes, except those removed here; a note changed here and not yet saved keeps its local text, and
// one added here that the server does not list yet stays.
std::vector<Note> merged_notes(const Consultation& record, const std::vector<Note>& server) {
    // With a and b on the server, a removed here, b and c changed here, the result is the local b,
    // then the local c.
    std::vector<Note> notes;
    for (const auto& note : server) {
        if (contains(record.removed_ids, note.id)) continue;
        auto local = record.local(note.id);
        notes.push_back(local ? *local : note);
    }
    for (const auto& id : record.dirty_notes) {
        if (lists(notes, id)) continue;
        if (const auto* own = record.note(id)) notes.push_back(*own);
    }
    return notes;
}

// A file on its way to the server is shown until the server lists it; any other file the server does not list
// is gone.
std::vector<Attachment> merged_attachments(const Consultation& record, const std::vector<Attachment>& server) {
    std::vector<Attachment> attachments;
    for (const auto& attachment : server)
        if (!contains(record.removed_ids, attachment.id)) attachments.push_back(attachment);
    // Checked against the server's full list, not the filtered one: a file removed here that the
    // server still lists is not brought back by its local copy.
    for (const auto& own : record.attachments)
        if ((own.status == "uploading" || own.status == "not_sent") && !lists(server, own.id))
            attachments.push_back(own);
    return attachments;
}

}  // namespace

Consultation Consultation::create(std::string id, std::string created_at) {
    Consultation record;
    record.id = std::move(id);
    record.created_at = std::move(created_at);
    return record;
}

Consultation Consultation::from_quorvel(const ReportSummary& summary) {
    auto record = create(summary.id, summary.createdAt);
    // Set apart from apply, which never touches it; with it set, the record can't count as an
    // empty draft, even with no notes or files.
    record.on_server = true;
    record.apply(summary);
    return record;
}

// Takes in a newer server view without losing local work. The merges read the record's old notes
// and attachments and return new lists, so each must finish before its field is replaced.
// dirty_notes and removed_ids are left as they are, and so still apply to the next summary.
void Consultation::apply(const ReportSummary& summary) {
    notes = merged_notes(*this, summary.notes);
    report_text = summary.shown;
    attachments = merged_attachments(*this, summary.attachments);
    audios = summary.audios;
    // A recording kept locally leaves this list once the server lists the same id, so it is not
    // held twice.
    std::erase_if(local_audios, [&](const ReportAudio& audio) { return lists(summary.audios, audio.id); });
    // A blank server title never replaces one already here: "Visit" stays when the server sends
    // only spaces. In the same way, a missing daily index keeps the old one, and written is never
    // set back to false.
    if (!text::trim(summary.title).empty() || title.empty()) title = summary.title;
    if (summary.dailyIndex) daily_index = static_cast<std::int64_t>(*summary.dailyIndex);
    if (summary.written) written = true;
}

const Note* Consultation::note(std::string_view note_id) const {
    auto found = std::find_if(notes.begin(), notes.end(), [&](const Note& note) { return note.id == note_id; });
    return found == notes.end() ? nullptr : &*found;
}

// Has a value only for a note marked dirty and still in notes. It is a copy, so it stays valid
// when apply replaces the notes.
std::optional<Note> Consultation::local(std::string_view note_id) const {
    if (!contains(dirty_notes, note_id)) return std::nullopt;
    if (const auto* own = note(note_id)) return *own;
    return std::nullopt;
}

void Consultation::mark_dirty(const std::string& note_id) {
    if (!contains(dirty_notes, note_id)) dirty_notes.push_back(note_id);
}

// Recordings not yet listed by the server count too, so a draft holding only one of them is not
// dropped as empty.
bool Consultation::has_material() const {
    return !notes.empty() || !attachments.empty() || !audios.empty() || !local_audios.empty();
}

bool Consultation::is_empty_draft() const { return draft && !on_server && !written && !has_material(); }

// Both accounts must be known and differ. A record without an account, or no session, gives false,
// and placement then treats the record as the session's own.
bool Consultation::of_another_account(const std::optional<std::string>& session) const {
    return account && session && *account != *session;
}

// The pointer leads into items: use it before records are added or erased, and while the store is
// held.
Consultation* Consultations::find(std::string_view id) {
    auto found = std::find_if(items.begin(), items.end(), [&](const Consultation& item) { return item.id == id; });
    return found == items.end() ? nullptr : &*found;
}

const Consultation* Consultations::find(std::string_view id) const {
    return const_cast<Consultations*>(this)->find(id);
}

Consultation* Consultations::current_item() { return current ? find(*current) : nullptr; }

// An open record wins over the history list, even when its title is empty. An id found in neither
// gives an empty string, which spared_text leaves out.
std::string Consultations::title_of(std::string_view id) const {
    if (const auto* record = find(id)) return record->title;
    auto listed = std::ranges::find(recent, id, &ReportSummary::id);
    return listed != recent.end() ? listed->title : std::string();
}

void Consultations::note_deleted(const std::string& id) {
    // Enough for the takes and jobs still on their way; the oldest goes first.
    constexpr std::size_t remembered = 32;
    // The title is looked up here, so this must run before the record leaves items and recent, as
    // delete_reports does.
    deleted.push_back({id, title_of(id)});
    // Each call adds one entry, so removing one is enough: the 33rd pushes out the first.
    if (deleted.size() > remembered) deleted.erase(deleted.begin());
}

void Consultations::drop_empty_draft() {
    if (!current) return;
    const auto& id = *current;
    // A draft with a card pending is kept, since the card refers to it by id.
    bool has_card =
        std::any_of(pending.begin(), pending.end(), [&](const PendingCard& card) { return card.consultation == id; });
    if (has_card) return;
    // Only the record goes; current keeps its id, and current_item then returns null.
    std::erase_if(items, [&](const Consultation& item) { return item.id == id && item.is_empty_draft(); });
}

// Cuts between decoded characters, not bytes: "été" with a limit of 2 gives "ét", which is three
// bytes in UTF-8. Shorter text comes back whole.
std::string first_characters(std::string_view text, std::size_t limit) {
    std::size_t offset = 0;
    for (std::size_t count = 0; count < limit && offset < text.size(); ++count) (void)text::decode(text, offset);
    return std::string(text.substr(0, offset));
}

// Drops blank lines and trailing blanks but keeps indentation: "a  \n\n b\n" becomes "a\n b".
std::string tidy(std::string_view text) {
    std::string kept;
    std::size_t start = 0;
    // Equality is allowed so that empty text, or text ending in a newline, yields one last empty
    // line and leaves through the break.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        auto line = text::trim_end(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (!line.empty()) {
            if (!kept.empty()) kept += '\n';
            kept += line;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Cut last, so that the blanks removed above do not use up the limit.
    return first_characters(kept, most_characters);
}

}  // namespace quorvel::consultation
