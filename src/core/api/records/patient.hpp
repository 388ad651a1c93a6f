#pragma once
// Patient keys. A consultation is matched to the patient on screen by a key made from the name and birth date,
// so that spelling, case, accents and date punctuation do not split one patient in two.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quorvel::api {

struct PatientIdentity {
    std::string key;
    std::string name;  // as a dossier shows it: "DUPONT Jean"

    // From the server's "lastName", "firstName" and "birthDate"; none when the last name holds no letter.
    static std::optional<PatientIdentity> read(const json::Json& reply);

    bool operator==(const PatientIdentity&) const = default;
};

// The words of a name: split at white space, ',' and ';', trimmed of non-letters, without those holding digits.
std::vector<std::string_view> name_words(std::string_view text);

// "{16 hex digits}-{16 hex digits}", or "{16 hex digits}-" when the birth date holds no digit; none without a
// last name.
std::optional<std::string> patient_key(std::string_view last_name, std::string_view first_name,
                                       std::string_view birth_date);

// The last name's words upper-cased, then the first name's words as written.
std::string dossier_name(std::string_view last_name, std::string_view first_name);

// Same name part, and birth parts equal or one of them unknown.
bool same_patient(std::string_view a, std::string_view b);

// The key that says more: `b` when `a` lacks its birth part, else `a`.
std::string fuller_key(std::string_view a, std::string_view b);

// SipHash-1-3 with a key of zero bits.
std::uint64_t siphash13(std::string_view bytes);

}  // namespace quorvel::api
