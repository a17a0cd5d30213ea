#include "accounts/idempotency_keys.hpp"

#include <charconv>

#include "accounts/api_tokens.hpp"
#include "accounts/session_token.hpp"
#include "base/ascii.hpp"
#include "base/hex.hpp"

namespace tally::accounts {
namespace {

// The reply the user kept with the key; ?1 the digest of the session or API token that sent it (it is
// live: the write's first check said so), ?2 the key. Its text is the refusal of the write that finds one.
constexpr std::string_view find_kept_by_session =
    "SELECT 'replay:' || status || ':' || reply FROM idempotency_keys "
    "WHERE uid = (SELECT uid FROM sessions WHERE id = ?1) AND key = ?2";
constexpr std::string_view find_kept_by_api_token =
    "SELECT 'replay:' || status || ':' || reply FROM idempotency_keys "
    "WHERE uid = (SELECT uid FROM api_tokens WHERE hash = ?1) AND key = ?2";
constexpr std::string_view keep_by_session =
    "INSERT INTO idempotency_keys (uid, key, created, status, reply) SELECT uid, ?2, ?3, ?4, ?5 FROM sessions WHERE id = ?1";
constexpr std::string_view keep_by_api_token =
    "INSERT INTO idempotency_keys (uid, key, created, status, reply) SELECT uid, ?2, ?3, ?4, ?5 FROM api_tokens WHERE hash = ?1";
constexpr std::string_view sweep = "DELETE FROM idempotency_keys WHERE created < ?";
constexpr std::int64_t sweep_every = 60 * 60;  // seconds

// never a refusal of a rule's, whose texts are words
constexpr std::string_view replay_prefix = "replay:";

// The reply that find_kept's refusal carries; nothing when it is none.
std::optional<kept_reply> replayed_reply(std::string_view refusal) {
    if (!refusal.starts_with(replay_prefix)) return std::nullopt;
    refusal.remove_prefix(replay_prefix.size());
    kept_reply reply;
    const auto [end, error] = std::from_chars(refusal.data(), refusal.data() + refusal.size(), reply.status);
    if (error != std::errc() || end == refusal.data() + refusal.size() || *end != ':') return std::nullopt;
    reply.body.assign(end + 1, refusal.data() + refusal.size());
    return reply;
}

}  // namespace

std::optional<std::string> idempotency_key_of(std::string_view value) {
    if (value.size() != idempotency_key_length) return std::nullopt;
    std::string key(value);
    for (std::size_t i = 0; i < key.size(); ++i) {
        const bool hyphen_here = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_here ? key[i] != '-' : !base::is_hex_digit(key[i])) return std::nullopt;
        key[i] = base::to_lower(key[i]);
    }
    return key;
}

std::vector<store::write_step> idempotency_keys::keyed_steps(const credential& who, const std::string& digest, std::int64_t now,
                                                             std::string_view key, std::vector<store::write_step> steps,
                                                             const kept_reply& reply) {
    // the caller's steps first, as they come (write_as may record the author of what the first one
    // inserts): a kept reply found after them refuses the write, which takes back all they did
    std::vector<store::write_step> all = std::move(steps);
    all.reserve(all.size() + 3);
    const bool by_token = who.is_api_token();
    all.push_back({std::string(by_token ? find_kept_by_api_token : find_kept_by_session), {digest, std::string(key)}, true});
    all.push_back({std::string(by_token ? keep_by_api_token : keep_by_session),
                   {digest, std::string(key), now, std::int64_t{reply.status}, reply.body}});
    // one write an hour takes the old keys with it; a refused one leaves them to the next
    std::int64_t due = next_sweep_.load();
    if (now >= due && next_sweep_.compare_exchange_strong(due, now + sweep_every))
        all.push_back({std::string(sweep), {now - kept_reply_age}});
    return all;
}

store::result<keyed_write> idempotency_keys::write_once_as(const credential& who, std::int64_t now, std::string_view key,
                                                           const session_rule& rule, std::vector<store::argument> rule_args,
                                                           std::vector<store::write_step> steps, const kept_reply& stored,
                                                           const std::function<std::optional<kept_reply>(std::string_view)>& refused) {
    const std::optional<std::string> digest = who.is_api_token() ? api_token_digest(who.token) : session_token_digest(who.token);
    if (!digest) return keyed_write{{std::string(no_session_refusal), std::nullopt, {}}, {}, false};

    // Answers the outcome of a write whose reply would be `made`.
    auto settled = [](store::result<session_write> done, kept_reply made) -> store::result<keyed_write> {
        if (!done) return base::unexpected(std::move(done.error()));
        if (!done->refusal) return keyed_write{std::move(*done), std::move(made), false};
        if (*done->refusal == no_session_refusal) return keyed_write{std::move(*done), {}, false};
        std::optional<kept_reply> first = replayed_reply(*done->refusal);
        if (!first) return base::unexpected(store::own_error("sql: a kept reply cannot be read: " + *done->refusal));
        return keyed_write{{std::nullopt, done->renewed_for, {}}, std::move(*first), true};
    };

    auto done = sessions_.write_as(who, now, rule, std::move(rule_args), keyed_steps(who, *digest, now, key, std::move(steps), stored));
    if (!done || !done->refusal || *done->refusal == no_session_refusal || done->refusal->starts_with(replay_prefix))
        return settled(std::move(done), stored);

    // Refused by the rule: the refusal is kept as the key's reply, unless the key has one by now (a
    // request with the same key that came between, or the first one of a resend that the rule would
    // refuse now: a reward that the balance no longer covers).
    std::optional<kept_reply> refusal = refused(*done->refusal);
    if (!refusal) return keyed_write{std::move(*done), {}, false};
    static const session_rule any_live_session("SELECT NULL");
    auto kept = sessions_.write_as(who, now, any_live_session, {}, keyed_steps(who, *digest, now, key, {}, *refusal));
    return settled(std::move(kept), std::move(*refusal));
}

}  // namespace tally::accounts
