/*
 * Decides, without touching the application's state, which account a take or the widget belongs
 * to. E-mails are normalized before two accounts are compared, so case and surrounding spaces do
 * not count as a change. sync turns the server's answer into what to save, show and announce; the
 * take functions compare the record made at a take's start with a later configuration, all resting
 * on moved_away.
 */
#include "app/consultation/acting_for.hpp"

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace quorvel::account {

std::optional<std::string> normalized_email(const std::optional<std::string>& email) {
    if (!email) return std::nullopt;
    auto text = text::to_lower(text::trim(*email));
    if (text.empty()) return std::nullopt;
    return text;
}

// Takes what lies between the first and second dots, or up to the end when there is no second one.
// A token without a dot, or whose payload does not decode or parse, gives none.
std::optional<std::string> token_email(std::string_view token) {
    auto dot = token.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto payload = token.substr(dot + 1);
    payload = payload.substr(0, payload.find('.'));
    while (payload.ends_with('=')) payload.remove_suffix(1);
    auto bytes = base64url::decode(payload);
    if (!bytes) return std::nullopt;
    auto claims = json::parse(*bytes);
    if (!claims) return std::nullopt;
    return normalized_email(json::string_at(*claims, "email"));
}

std::optional<std::string> acting_for(const std::optional<std::string>& saved, const std::optional<std::string>& own) {
    auto account = normalized_email(saved);
    auto mine = normalized_email(own);
    // An unknown own e-mail also gives none: without it, nothing shows that the account is
    // another's.
    if (!account || !mine || account == mine) return std::nullopt;
    return account;
}

std::optional<AccountSync> sync(const std::optional<std::string>& saved, const std::optional<std::string>& viewer,
                                const std::optional<std::string>& own) {
    auto served = normalized_email(viewer);
    if (!served) return std::nullopt;
    auto configured = normalized_email(saved);
    auto mine = normalized_email(own);
    AccountSync decision;
    if (configured != served) decision.save = served;
    // With A saved and B served, B is saved and announced; with nothing saved, B is saved
    // silently.
    decision.announce = configured && configured != served;
    if (mine && mine != served) decision.acting_for = served;
    return decision;
}

RecordedFor recorded_for(const AgentConfig& config) {
    return {.account = config.account, .token = config.api_token, .named = config.named_account.has_value()};
}

std::optional<std::string> account_of(const RecordedFor& began, const AgentConfig& now) {
    // Both conditions matter: a name given to another session says nothing of this take's account.
    if (!began.named && began.token == now.api_token && now.named_account) return now.named_account;
    return began.account;
}

bool moved_away(const RecordedFor& began, const AgentConfig& now) {
    // Begun on an e-mail typed at sign-in that no answer named, in a session since ended: the e-mail says nothing
    // of the account it stood for, and the take goes with the session that serves it now.
    if (!began.named && now.api_token && began.token != now.api_token) return false;
    auto was = normalized_email(account_of(began, now));
    return was && was != normalized_email(now.account);
}

RecordedFor settled_for(const RecordedFor& began, const AgentConfig& now) {
    if (moved_away(began, now)) return began;
    return recorded_for(now);
}

AgentConfig for_its_account(AgentConfig now, const RecordedFor& began) {
    if (moved_away(began, now)) now.account = account_of(began, now);
    return now;
}

ApiResult<QuorvelApi> take_client(const RecordedFor& began, const AgentConfig& now) {
    auto client = QuorvelApi::from_config(now);
    // Tested before the move, so that being signed out is reported as such and not as a change of
    // account.
    if (!client) return fail(AgentError::NotConfigured{});
    if (moved_away(began, now))
        return fail(AgentError::other(
            fmt::format("dictée faite pour le compte de {}", account_of(began, now).value_or("un autre compte"))));
    return std::move(*client);
}

}  // namespace quorvel::account
