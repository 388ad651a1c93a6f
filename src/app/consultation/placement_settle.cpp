// Looking up the patient on screen and placing a take, or the live take's patient, in that patient's consultation.
#include <condition_variable>

#include "app/app.hpp"
#include "app/consultation/naming.hpp"
#include "app/consultation/placement.hpp"
#include "app/consultation/times.hpp"
#include "app/vault/vault.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "core/api/report_functions.hpp"

namespace quorvel::consultation {

namespace {

PageReader reader_of(App& app) {
    const auto& reader = placing_of(app).hooks.page_reader;
    return reader ? reader() : PageReader{};
}

// Touches nothing of the App, so that a lookup still running when its look gave up can outlive the App.
std::optional<PatientIdentity> identify(const PageReader& page_text, const std::optional<QuorvelApi>& client) {
    auto text = page_text ? page_text() : std::nullopt;
    if (!text || !client) return std::nullopt;
    auto patient = api::identify_patient(*client, *text);
    if (!patient) {
        log::warn(log_target, "patient à l'écran non lu : {}", patient.error());
        return std::nullopt;
    }
    return *patient;
}

struct Nobody {};
struct NoAnswer {};
using Look = std::variant<PatientIdentity, Nobody, NoAnswer>;

// The answer of one look; only that look and its lookup thread hold it.
struct Answer {
    std::mutex mutex;
    std::condition_variable_any arrived;
    std::optional<std::optional<PatientIdentity>> patient;
};

Look look_within(App& app, Duration limit, std::stop_token stop) {
    auto answer = std::make_shared<Answer>();
    (void)spawn("patient-lookup",
                [answer, page_text = reader_of(app), client = state_of(app).client()](std::stop_token) {
                    auto patient = identify(page_text, client);
                    std::lock_guard lock(answer->mutex);
                    answer->patient = std::move(patient);
                    answer->arrived.notify_all();
                });
    std::unique_lock lock(answer->mutex);
    if (!app.clock().wait_for(lock, answer->arrived, limit, stop, [&] { return answer->patient.has_value(); }))
        return NoAnswer{};
    if (!*answer->patient) return Nobody{};
    return **answer->patient;
}

// A take that stays claims its consultation for the patient in the same step as the decision: a patient found in
// between (its files read by the server) would otherwise be overwritten, and this take filed under their name.
Placement decide(App& app, const PatientIdentity& patient, const std::optional<std::string>& present,
                 const std::optional<std::string>& started_in, const std::optional<std::string>& session) {
    auto today = local_day(app.clock().wall_now());
    return state_of(app).store.with([&](Consultations& store) {
        // Another doctor's consultation of the same patient today is theirs: the take never goes into it.
        std::vector<Consultation> todays;
        for (const auto& item : store.items)
            if (local_day_of(item.created_at) == today && !item.of_another_account(session)) todays.push_back(item);
        auto* held = present ? store.find(*present) : nullptr;
        auto placement = place(patient, held, started_in && started_in == present, todays);
        if (held && std::holds_alternative<Stay>(placement))
            held->patient_key = key_after(held->patient_key, patient.key);
        return placement;
    });
}

// The take goes to the patient's consultation, and the widget with it only while it still shows the take's: one that
// the doctor opened meanwhile is the doctor's choice, and stays.
// Both for the session the decision was taken in: one signed in since never takes the take into its consultations.
std::optional<std::string> reach(App& app, const Placement& placement, const std::optional<std::string>& present,
                                 const std::string& name, const std::optional<std::string>& session) {
    if (std::holds_alternative<Stay>(placement)) return present;
    if (const auto* move = std::get_if<MoveTo>(&placement);
        move && switch_over(app, move->id, present, session) != Switched::unavailable)
        return move->id;
    // Also when today's consultation left the store in between.
    auto id = start_titled_over(app, name, present, session);
    (void)with(app, id, [](Consultation& record) { return record.automatic = true; });
    return id;
}

bool next_take_began(App& app, const Slots& slots, SlotNumber slot) {
    if (slots.active) return *slots.active != slot;
    const auto& recording = placing_of(app).hooks.take_recording;
    return recording && recording();
}

// Points the take, its streamed upload and its kept copy at the target together, the copy with the target's title;
// false when the take stays.
bool move_take(App& app, TakeStart& take, const std::optional<std::string>& target) {
    if (!target || target == take.report) return false;
    if (take.streamed && !take.streamed->retarget(*target)) {
        log::warn(log_target, "enregistrement : un segment est déjà parti, il reste dans son dossier");
        return false;
    }
    if (take.audio_id) vault::move_to(*take.audio_id, *target, title_of(app, target));
    take.report = target;
    log::info(log_target, "enregistrement rangé dans le dossier du patient à l'écran");
    return true;
}

void decide_slot(App& app, const Slots& slots, SlotNumber number, Slot& slot, const PatientIdentity& patient) {
    if (next_take_began(app, slots, number)) {
        log::info(log_target, "enregistrement suivant déjà en cours : prise laissée dans son dossier");
        slot.decision = Decision::kept;
        return;
    }
    // Held from before the widget follows the patient until the move reached the stream: a segment cut in between
    // would keep the take behind while the widget shows the patient's consultation.
    const auto& streamed = slot.take.streamed;
    bool movable = !streamed || streamed->hold();
    auto target = follow(app, patient, slot.take.report, slot.take.started_for, movable);
    slot.decision = move_take(app, slot.take, target) ? Decision::moved : Decision::kept;
    if (streamed && movable) streamed->release();
}

bool pending(const Slots& slots, SlotNumber slot) {
    auto found = slots.taken.find(slot);
    return found != slots.taken.end() && found->second.decision == Decision::pending;
}

}  // namespace

std::optional<PatientIdentity> patient_on_screen(App& app) { return identify(reader_of(app), state_of(app).client()); }

void settle(App& app, SlotNumber slot, Duration limit, std::stop_token stop) {
    auto& placing = placing_of(app);
    std::lock_guard one_at_a_time(placing.placing);
    if (!placing.slots.with([&](const Slots& slots) { return pending(slots, slot); })) return;
    auto look = look_within(app, limit, stop);
    if (std::holds_alternative<NoAnswer>(look)) {
        log::info(log_target, "patient à l'écran : pas de réponse à temps, enregistrement laissé dans son dossier");
        return;
    }
    if (std::holds_alternative<Nobody>(look)) {
        log::info(log_target, "patient à l'écran : non lu, enregistrement laissé dans son dossier");
        return;
    }
    placing.slots.with([&](Slots& slots) {
        auto found = slots.taken.find(slot);
        if (found != slots.taken.end()) decide_slot(app, slots, slot, found->second, std::get<PatientIdentity>(look));
    });
}

std::optional<std::string> follow(App& app, const PatientIdentity& patient, const std::optional<std::string>& present,
                                  const std::optional<std::string>& started_in, bool movable) {
    // The take is that account's, and the patient was read under another session: it neither moves into this
    // account's consultations nor gives its own consultation a patient of theirs.
    auto session = state_of(app).account();
    if (present &&
        with(app, *present, [&](Consultation& record) { return record.of_another_account(session); }).value_or(false)) {
        log::info(log_target, "patient à l'écran : prise d'un autre compte laissée dans son dossier");
        return std::nullopt;
    }
    auto placement = decide(app, patient, present, started_in, session);
    log::info(log_target, "patient à l'écran : {}", describe(placement));
    // The widget stays with the take: the patient's consultation opened without it would seem to hold it.
    if (!movable && !std::holds_alternative<Stay>(placement)) {
        log::warn(log_target, "enregistrement : un segment est déjà parti, il reste dans son dossier");
        return std::nullopt;
    }
    auto target = reach(app, placement, present, patient.name, session);
    if (!target) return std::nullopt;
    if (!std::holds_alternative<Stay>(placement))
        (void)with(app, *target, [&](Consultation& record) {
            record.patient_key = key_after(record.patient_key, patient.key);
            return true;
        });
    name_after_patient(app, *target, patient.name);
    return target;
}

void follow_patient(App& app, const std::optional<PatientIdentity>& patient) {
    if (!patient) {
        log::info(log_target, "patient à l'écran : non lu, consultation ouverte gardée");
        return;
    }
    (void)follow(app, *patient, current_id(app), std::nullopt);
}

}  // namespace quorvel::consultation
