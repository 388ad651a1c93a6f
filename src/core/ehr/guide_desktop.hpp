#pragma once
// The configuration guide for an installed EHR program. The doctor names the program, then copies each item of
// the fictitious case into the field where it would usually go and asks the guide to check; the guide finds the
// field in the program's element tree and records a target with its locator and the gestures that led to it.
// Then come the doctor's remarks and the deletion of the test data, checked by reading the program again. The
// end is a finished mapping of the same family as the browser guide's.
//
// The guide never touches the platform: every reading, the recording of gestures and the trial insertion go
// through the ScreenReader passed to each call. Not thread-safe: its owner calls it under one lock.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "bridge/replay_records.hpp"
#include "core/api/records/mapping_target.hpp"
#include "core/ehr/desktop_screen.hpp"
#include "core/ehr/guide_case.hpp"

namespace quorvel::guide_desktop {

// The platform's reader of the program in front.
class ScreenReader {
public:
    virtual ~ScreenReader() = default;
    // The element tree of the program's windows; none when it cannot be read (closed, not answering).
    virtual std::optional<std::vector<desktop_screen::Node>> read_tree() = 0;
    // Starts or stops recording the doctor's gestures in the program.
    virtual void watch(bool on) = 0;
    // Every gesture since the previous call, oldest first; the reader forgets them.
    virtual std::vector<json::Json> take_gestures() = 0;
    // Whether a gesture since the previous call escaped recording; the reader resets it.
    virtual bool take_unseen() = 0;
    // Writes the values into the targets' fields and reads them back.
    virtual web_bridge::ReplayResult replay(std::span<const ehr_mapping::Target> targets,
                                            const std::map<std::string, json::Json>& values) = 0;
    virtual std::uint64_t now() = 0;
};

enum class GuideStep { name, cards, notes, deletion, trial, deletion2, done };

std::string_view word_of(GuideStep step);

// One answer of the doctor.
struct Action {
    struct Name {
        std::string text;
    };
    struct Check {};
    struct Next {};
    struct Skip {};
    struct Notes {
        std::string text;
    };
    struct Deleted {};
    struct DeletedElsewhere {};
    struct Trial {};
    struct Continue {};
    std::variant<Name, Check, Next, Skip, Notes, Deleted, DeletedElsewhere, Trial, Continue> value;

    // The word compared exactly; any other word gives none. The text counts only for "name" and "notes".
    static std::optional<Action> parse(std::string_view word, const std::optional<std::string>& text);
};

// Where the current card's value was found.
struct Found {
    std::vector<json::Json> locators;  // One, or two for a split value, first part first.
    std::vector<std::string> labels;
    bool split = false;
};

// How the doctor's deletion of the test data ended.
enum class Deletion { verified, declared };

// What the code that opens a guide supplies; everything else starts empty.
struct Start {
    std::vector<guide_case::CaseItem> items;  // Normally guide_case::items().
    std::string program;
    std::string default_name;
    json::Json app;
    std::string agent_version;
    std::uint64_t started_at = 0;
};

struct DesktopGuide {
    explicit DesktopGuide(Start start);

    void act(ScreenReader& reader, const Action& action);
    json::Json view() const;
    json::Json mapping() const;

    GuideStep step = GuideStep::name;
    std::vector<guide_case::CaseItem> items;
    std::size_t index = 0;
    std::string program;
    std::string default_name;
    std::string name;
    json::Json app;
    std::string agent_version;
    std::uint64_t started_at = 0;
    std::optional<std::uint64_t> finished_at;
    std::string screen_key;
    std::vector<json::Json> targets;
    std::string notes;
    std::vector<json::Json> gestures;
    std::vector<json::Json> after;  // Gestures after a "dentalCodes" value was found.
    bool unseen = false;
    std::optional<Found> found;
    std::optional<bool> last_found;  // The last check's outcome: "found" or "missing"; none before one.
    std::map<std::uint64_t, std::uint64_t> baseline;  // Locator hash to value hash, at the card's start.
    std::uint32_t deletion_tries = 0;
    std::size_t remaining = 0;
    bool unreadable = false;
    std::optional<Deletion> deletion;
    std::optional<Deletion> deletion_after_trial;
    std::optional<web_bridge::ReplayResult> trial;
    std::optional<json::Json> finished;  // Until the command layer takes it out.
};

// SipHash-1-3 with both keys 0 over the text and one byte 0xFF.
std::uint64_t hash_of(std::string_view text);

}  // namespace quorvel::guide_desktop
