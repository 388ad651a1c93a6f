#include "app/insertion/demo_fill.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "app/app.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "core/api/account_functions.hpp"
#include "core/api/report_functions.hpp"

namespace quorvel::demo_fill {
namespace {

using namespace std::chrono_literals;
using web_bridge::BridgeHandle;
using web_bridge::FieldFill;
using web_bridge::WebField;

constexpr std::string_view log_target = "quorvel_agent::demo_fill";
// The extension may take a minute to link after start-up.
constexpr int link_tries = 120;
constexpr auto between_tries = 500ms;
constexpr auto after_empty_tab = 1s;

struct Running {
    Task<void> task;
};

std::string_view mark(bool ok) { return ok ? "✓" : "✗"; }

std::uint64_t ms_since(const Clock& clock, TimePoint started) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count());
}

std::optional<BridgeHandle> linked(const Surroundings& around) {
    auto bridge = around.bridge ? around.bridge() : std::nullopt;
    if (bridge && bridge->connected()) return bridge;
    return std::nullopt;
}

// The bridge once the extension is linked, trying every half second; none when it never was or on stop.
std::optional<BridgeHandle> await_link(const Surroundings& around) {
    for (int attempt = 0; attempt < link_tries; ++attempt) {
        if (auto bridge = linked(around)) return bridge;
        if (!around.clock->sleep_for(between_tries, around.stop)) return std::nullopt;
    }
    return std::nullopt;
}

struct Planned {
    WebField field;
    FieldFill fill;
};

std::vector<Planned> page_fills(const std::vector<WebField>& fields) {
    std::vector<Planned> planned;
    for (const auto& field : fields)
        if (auto plan = page_plan(field)) planned.push_back({field, {field.id, plan->second, plan->first}});
    return planned;
}

// The active tab's plan, from one listing of its fields.
struct PagePlan {
    std::vector<Planned> planned;
    std::size_t seen = 0;
    TimePoint started;
};

// Whether the page holds the value: a field that the extension could not check is clicked for real and read back.
struct Confirmation {
    bool confirmed = false;
    bool clicked = false;
};

Confirmation confirm(const Surroundings& around, const BridgeHandle& bridge, const Planned& planned,
                     const web_bridge::FillResult* result) {
    if (!result) return {};
    if (result->verified) return {true, false};
    if (!result->screen_x || !result->screen_y || !around.click) return {};
    if (!around.click(*result->screen_x, *result->screen_y)) return {};
    std::vector<std::string> ids{planned.field.id};
    auto read = bridge.read_fields(ids);
    if (!read) return {false, true};
    // Another field's value says nothing of this one.
    auto own =
        std::find_if(read->rbegin(), read->rend(), [&](const WebField& field) { return field.id == planned.field.id; });
    if (own == read->rend() || !own->value) return {false, true};
    const auto& value = *own->value;
    return {planned.field.kind == "checkbox" ? value == "true" : !value.empty(), true};
}

std::string status_of(const web_bridge::FillResult* result, bool confirmed) {
    if (result && result->error) return *result->error;
    return confirmed ? "confirmé" : "sans réponse";
}

const web_bridge::FillResult* result_for(const std::vector<web_bridge::FillResult>& results, const std::string& id) {
    auto found = std::ranges::find(results, id, &web_bridge::FillResult::id);
    return found == results.end() ? nullptr : &*found;
}

// The results of the page's fill, one line a field, and the totals.
void report_page(const Surroundings& around, const BridgeHandle& same, const PagePlan& page,
                 const std::vector<web_bridge::FillResult>& results) {
    std::size_t confirmed = 0, clicks = 0;
    for (const auto& planned : page.planned) {
        const auto* result = result_for(results, planned.field.id);
        auto seen = confirm(around, same, planned, result);
        confirmed += seen.confirmed ? 1 : 0;
        clicks += seen.clicked ? 1 : 0;
        log::info(log_target, "remplissage test : {} {} « {} » ({}) — {}", mark(seen.confirmed), planned.field.kind,
                  planned.field.label, planned.field.section, status_of(result, seen.confirmed));
    }
    log::info(log_target, "remplissage test : {}/{} champs confirmés, {} clics du bureau, {} ms ({} champs vus)",
              confirmed, page.planned.size(), clicks, ms_since(*around.clock, page.started), page.seen);
}

// Fills the planned fields and confirms each; false when the fill itself failed.
bool fill_page(const Surroundings& around, const BridgeHandle& same, const PagePlan& page) {
    std::vector<FieldFill> fills;
    for (const auto& planned : page.planned) fills.push_back(planned.fill);
    auto results = same.fill_fields(fills);
    if (!results) {
        log::warn(log_target, "remplissage test : {} après {} ms", results.error(),
                  ms_since(*around.clock, page.started));
        return false;
    }
    report_page(around, same, page, *results);
    return true;
}

// One look at the active tab.
struct Look {
    std::optional<TimePoint> started;  // When a tab with something to fill was listed: the looking is over.
    bool filled = false;               // Its fill was answered, so the menus follow.
    Duration pause = between_tries;
};

// The ids that a tab gave hold in that tab alone: its listing, its fill and the read-back of each field that had to
// be clicked are one exchange with its browser, even when another comes to the front meanwhile.
Look look_at_tab(const Surroundings& around, const BridgeHandle& bridge) {
    Look look;
    bridge.together([&](const BridgeHandle& same) {
        auto started = around.clock->now();
        auto fields = same.list_fields(false);
        if (!fields) return;
        PagePlan page{page_fills(*fields), fields->size(), started};
        if (page.planned.empty()) {
            log::info(log_target, "remplissage test : aucun champ dans l'onglet actif ({} vus)", fields->size());
            look.pause = after_empty_tab;
            return;
        }
        look.started = started;
        look.filled = fill_page(around, same, page);
    });
    return look;
}

std::string label_of(const std::vector<WebField>& fields, const std::string& id) {
    auto found = std::ranges::find(fields, id, &WebField::id);
    return found == fields.end() ? std::string("?") : found->label;
}

// One pass over the dialog's fields not yet sent; false when the request failed.
struct MenuPass {
    bool sent_any = false;
    bool confirmed = true;
};

std::optional<MenuPass> menu_pass(const BridgeHandle& bridge, std::string_view block, const Plan& plan,
                                  std::set<std::string>& done) {
    auto fields = bridge.list_fields_in(false, true).value_or(std::vector<WebField>{});
    std::vector<FieldFill> fills;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!done.contains(fields[i].id))
            if (auto planned = plan(fields, i)) fills.push_back({fields[i].id, planned->second, planned->first});
    if (fills.empty()) return MenuPass{};
    auto results = bridge.fill_fields_in(fills, true);
    if (!results) {
        log::warn(log_target, "menu « {} » : remplissage {}", block, results.error());
        return std::nullopt;
    }
    MenuPass pass{true, results->size() == fills.size()};
    for (const auto& result : *results) {
        done.insert(result.id);
        log::info(log_target, "menu « {} » : {} « {} » {}", block, mark(result.verified), label_of(fields, result.id),
                  result.error.value_or(""));
        if (!result.verified) pass.confirmed = false;
    }
    // Each field sent must be vouched for by its own result: two results for one field, or one for a field that
    // was not sent, leave a question unanswered behind a full count.
    for (const auto& fill : fills)
        if (!std::ranges::any_of(*results, [&](const auto& result) { return result.id == fill.id && result.verified; }))
            pass.confirmed = false;
    return pass;
}

bool submit(const BridgeHandle& bridge, std::string_view block, Clock& clock, TimePoint started) {
    auto submitted = bridge.submit_dialog();
    if (!submitted) {
        log::warn(log_target, "menu « {} » : Valider {}", block, submitted.error());
        return false;
    }
    if (!submitted->ok) {
        log::warn(log_target, "menu « {} » : Valider refusé ({}), manque : {}", block, submitted->error.value_or(""),
                  fmt::join(submitted->missing, ", "));
        return false;
    }
    log::info(log_target, "menu « {} » : Valider ✓ en {} ms", block, ms_since(clock, started));
    return true;
}

// The menu opened, filled and submitted on one page; true only when submitted.
bool menu_filled(const BridgeHandle& bridge, std::string_view block, const Plan& plan, Clock& clock) {
    auto started = clock.now();
    auto opened = bridge.open_menu(block);
    if (!opened) {
        log::warn(log_target, "menu « {} » : {}", block, opened.error());
        return false;
    }
    if (!opened->ok) {
        auto title = opened->title.empty() ? std::string() : fmt::format(" : « {} »", opened->title);
        log::warn(log_target, "menu « {} » : non ouvert ({}{})", block, opened->error.value_or(""), title);
        return false;
    }
    log::info(log_target, "menu « {} » : « {} » ouvert", block, opened->title);
    // The second pass fills what the first one revealed, such as the questions that follow a choice.
    bool confirmed = true;
    std::set<std::string> done;
    for (int pass = 0; pass < 2; ++pass) {
        auto filled = menu_pass(bridge, block, plan, done);
        if (!filled) return false;
        if (!filled->sent_any) break;
        confirmed = confirmed && filled->confirmed;
    }
    if (!confirmed) {
        log::warn(log_target, "menu « {} » : un champ n'est pas confirmé, menu laissé ouvert sans Valider", block);
        return false;
    }
    return submit(bridge, block, clock, started);
}

// The three menus of the page, each in the browser in front as it opens, and the run's summary.
void fill_menus(const Surroundings& around, const BridgeHandle& bridge, TimePoint started) {
    bool allergy = fill_menu(bridge, "Allergies", allergy_plan, *around.clock);
    bool lifestyle = fill_menu(bridge, "Mode de vie", lifestyle_plan, *around.clock);
    bool vitals = fill_menu(bridge, "Constantes", vitals_plan, *around.clock);
    log::info(log_target, "remplissage test : terminé en {} ms (allergie {}, mode de vie {}, constantes {})",
              ms_since(*around.clock, started), mark(allergy), mark(lifestyle), mark(vitals));
}

// The latest report's blocks for Axenita; the error text when there are none to be had.
Result<std::vector<std::pair<std::string, std::string>>, std::string> latest_blocks(const Surroundings& around,
                                                                                    const QuorvelApi& client,
                                                                                    const AgentConfig& config) {
    auto latest = api::latest_report(client);
    if (!latest) return fail(latest.error().text());
    if (!*latest) return fail(std::string("aucun rapport terminé"));
    auto sections = api::axenita_sections(client, (*latest)->first);
    if (!sections) return fail(sections.error().text());
    if (!around.axenita_blocks) return fail(std::string("les blocs Axenita manquent à cette version"));
    return around.axenita_blocks(*sections, config);
}

}  // namespace

void fill_every_field(const Surroundings& around) {
    for (int attempt = 0; attempt < link_tries; ++attempt) {
        auto bridge = linked(around);
        auto look = bridge ? look_at_tab(around, *bridge) : Look{};
        if (look.started) {
            if (look.filled) fill_menus(around, *bridge, *look.started);
            return;
        }
        if (!around.clock->sleep_for(look.pause, around.stop)) break;
    }
    log::warn(log_target, "remplissage test non lancé : l'extension n'est pas reliée");
}

bool fill_menu(const BridgeHandle& bridge, std::string_view block, const Plan& plan, Clock& clock) {
    // The dialog's fields and its Valider belong to the page whose menu opened it: one exchange with its browser.
    bool submitted = false;
    bridge.together([&](const BridgeHandle& same) { submitted = menu_filled(same, block, plan, clock); });
    return submitted;
}

void add_test_allergy(const Surroundings& around) {
    auto bridge = await_link(around);
    if (!bridge) return log::warn(log_target, "allergie test non lancé : l'extension n'est pas reliée");
    (void)fill_menu(*bridge, "Allergies", allergy_plan, *around.clock);
}

void fill_axenita(const Surroundings& around) {
    auto config = AgentConfig::load();
    auto client = QuorvelApi::from_config(config);
    if (!client)
        return log::warn(log_target, "Axenita : pas de connexion à Quorvel ({})",
                         AgentError(AgentError::NotConfigured{}).text());
    auto blocks = latest_blocks(around, *client, config);
    if (!blocks) return log::warn(log_target, "Axenita : rapport non découpé ({})", blocks.error());
    if (blocks->empty()) return log::warn(log_target, "Axenita : le rapport n'a aucune section à écrire");
    auto bridge = await_link(around);
    if (!bridge) return log::warn(log_target, "Axenita : extension non reliée");
    auto started = around.clock->now();
    std::size_t verified = 0;
    for (const auto& block : bridge->fill_blocks(*blocks)) {
        auto outcome = block.error ? fmt::format("non écrit ({})", *block.error)
                                   : std::string(block.verified ? "écrit et vérifié" : "écrit sans vérification");
        verified += !block.error && block.verified ? 1 : 0;
        log::info(log_target, "Axenita : « {} » {}{}", block.title, block.added ? "ajouté, " : "", outcome);
    }
    log::info(log_target, "Axenita : {}/{} titres écrits en {} ms", verified, blocks->size(),
              ms_since(*around.clock, started));
}

void start(App& app, Routine routine, Surroundings around) {
    auto& running = app.has<Running>() ? app.state<Running>() : app.manage<Running>();
    if (running.task.valid()) return;
    running.task = spawn("demo-fill", [routine, around = std::move(around)](std::stop_token stop) mutable {
        around.stop = stop;
        switch (routine) {
            case Routine::every_field: return fill_every_field(around);
            case Routine::axenita: return fill_axenita(around);
            case Routine::allergy: return add_test_allergy(around);
        }
    });
}

void stop(App& app) {
    if (!app.has<Running>()) return;
    const auto& task = app.state<Running>().task;
    if (!task.valid()) return;
    task.request_stop();
    (void)task.wait();
}

}  // namespace quorvel::demo_fill
