#pragma once
// A whole agent signed in to the stand-in server, with a browser page whose patient the test chooses. The server
// recognises the patients of this fixture by the page text, and can hold back its answer for one page.
#include <atomic>
#include <memory>
#include <utility>

#include "app/consultation/naming.hpp"
#include "app/consultation/placement.hpp"
#include "app/vault/vault.hpp"
#include "base/log.hpp"
#include "consultation_fixture.hpp"
#include "core/api/records/ids.hpp"
#include "support/valve.hpp"

namespace quorvel::testing {

struct Person {
    std::string last, first, birth;

    std::string page() const { return "Dossier patient : " + last + " " + first + ", né le " + birth; }
    json::Json reply() const { return {{"lastName", last}, {"firstName", first}, {"birthDate", birth}}; }
    api::PatientIdentity identity() const { return *api::PatientIdentity::read(reply()); }
};

inline const Person dupont{"Dupont", "Jean", "01.02.1970"};
inline const Person dupont_1980{"Dupont", "Jean", "05.06.1980"};
inline const Person martin{"Martin", "Claire", "03.04.1985"};
inline const Person bernard{"Bernard", "Luc", "07.08.1990"};
inline const Person petit{"Petit", "Anne", "09.10.1975"};

// What the browser and the server's recognition share with the threads of the agent; it outlives the test.
struct Screen {
    Guarded<std::optional<std::string>> page;
    Guarded<std::optional<std::string>> held_page;
    std::mutex mutex;
    std::condition_variable gate;
    std::atomic<int> held_answers{0};  // answers that have begun to wait; the server logs a request before that
    std::atomic<int> late_answers{0};

    standin::Reply identify(const standin::Request& request) {
        auto text = json::string_at(request.json(), "pageText").value_or("");
        if (held_page.get() == text) {
            std::unique_lock lock(mutex);
            ++held_answers;
            gate.wait_for(lock, std::chrono::seconds(20), [&] { return held_page.get() != text; });
            ++late_answers;
        }
        for (const auto* person : {&dupont, &dupont_1980, &martin, &bernard, &petit})
            if (text.find(person->page()) != std::string::npos) return standin::Reply::json(person->reply());
        return standin::Reply::json(json::Json::object());
    }
    void release() {
        std::lock_guard lock(mutex);
        held_page.set(std::nullopt);
        gate.notify_all();
    }
};

class PlacementTest : public ConsultationTest {
protected:
    PlacementTest() {
        consultation::placing_of(app).hooks.page_reader = [screen = screen] {
            return consultation::PageReader([screen] { return screen->page.get(); });
        };
        server.on("identifyPatientOnPage",
                  [screen = screen](const standin::Request& request) { return screen->identify(request); });
    }
    ~PlacementTest() override { screen->release(); }

    void show(const Person& person) { screen->page.set(person.page()); }
    void show_nobody() { screen->page.set("Agenda du jour"); }
    // While held, the server answers nothing for this person's page until release().
    void hold_back(const Person& person) { screen->held_page.set(person.page()); }
    void release() { screen->release(); }

    // A consultation on the server that follows the patient, created `days_ago` days before now.
    std::string held_for(const Person& person, int days_ago = 0) {
        auto id = on_server(person.last + " " + person.first);
        (void)consultation::with(app, id, [&](consultation::Consultation& c) {
            c.patient_key = person.identity().key;
            c.created_at = api::iso_time(clock.wall_now() - std::chrono::hours(24 * days_ago));
            return true;
        });
        return id;
    }

    // An empty consultation made for a take that another consultation took after all, whose deletion on the server
    // waits at the valve returned; no valve when it did not get that far.
    std::pair<std::string, std::shared_ptr<Valve>> deletion_under_way() {
        auto started = consultation::start_automatic(app);
        if (!eventually([&] { return stored(started).is_object(); })) return {started, nullptr};
        // The handler owns its valve: a deletion still arriving after the test must not wait at one that is gone.
        auto valve = std::make_shared<Valve>();
        server.on("deleteReport", [valve, &server = server, &clock = clock](const standin::Request& request) {
            valve->pass();
            server.store().with([&](standin::Store& store) {
                store.reports[request.json().value("reportId", "")]["deletedAt"] = api::now_iso(clock);
            });
            return standin::Reply::json(json::Json::object());
        });
        show(martin);
        auto settled = take(started, started);
        if (!settled || settled->left != started) return {started, nullptr};
        consultation::discard_left(app, *settled);
        if (!valve->await_request()) return {started, nullptr};
        return {started, valve};
    }

    // Starts a take in `report` and stops it at once.
    std::optional<consultation::Settled> take(const std::optional<std::string>& report,
                                              std::optional<std::string> started_for = std::nullopt,
                                              std::shared_ptr<consultation::Streamed> streamed = nullptr) {
        (void)consultation::place_recording(app, {report, std::move(started_for), std::nullopt, std::move(streamed)});
        return consultation::settle_recording(app, consultation::recording_stopped(app));
    }

    std::string server_title(const std::string& id) {
        auto report = stored(id);
        return report.is_object() ? report.value("title", "") : "";
    }
    consultation::Consultation record(const std::string& id) {
        return consultation::with(app, id, [](consultation::Consultation& c) { return c; }).value();
    }
    bool held(const std::string& id) {
        return consultation::with(app, id, [](auto&) { return true; }).has_value();
    }
    // The store's consultations that follow this patient.
    std::size_t following(const Person& person) {
        return state().store.with([&](const consultation::Consultations& store) {
            return std::count_if(store.items.begin(), store.items.end(),
                                 [&](const auto& c) { return c.patient_key == person.identity().key; });
        });
    }

    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    log::Capture log;
};

}  // namespace quorvel::testing
