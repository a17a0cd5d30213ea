#pragma once
// Replies kept by the idempotency key that a request carried (with sessions on: the Idempotency-Key
// of POST /completeTask), so that a request sent again (a double tap, a resend after a lost reply,
// from any device) is answered as the first was and stores nothing. In the table `idempotency_keys`
// (made by tally-admin's schema steps: the service creates no table):
//   uid      whose key it is: the user of the session or API token that sent it (a key names a tap
//            of theirs)
//   key      the UUID, in lower case
//   created  when its reply was made, in Unix seconds
//   status   the reply's status
//   reply    the reply's body, its bytes as they went out
// A key is kept for at least kept_reply_age; older ones are deleted now and then by the writes that
// keep new ones. Every statement on this table is here.
//
// Thread-safe, as the session store is; every write goes through the store's writer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/credential.hpp"
#include "accounts/session_store.hpp"
#include "store/db_handle.hpp"

namespace tally::accounts {

inline constexpr std::int64_t kept_reply_age = 7 * 24 * 60 * 60;  // seconds, at least
inline constexpr std::size_t idempotency_key_length = 36;

// The key that `value` names: a UUID (36 characters, hex digits of either case in groups of 8, 4, 4,
// 4 and 12 joined by hyphens), in lower case, so that both cases are one key; nothing when `value`
// is anything else (surrounding blanks, braces, a URN prefix included).
std::optional<std::string> idempotency_key_of(std::string_view value);

struct kept_reply {
    int status = 0;
    std::string body;
    bool operator==(const kept_reply&) const = default;
};

// What a write made once for a key did.
struct keyed_write {
    // refused with no_session_refusal, or with a refusal of the rule's that the caller chose not to
    // keep: then nothing is stored, nothing kept, and there is no reply below; else whether the
    // session was renewed on the way
    session_write write;
    // the reply to give: the one kept with the key now, or the key's first one
    kept_reply reply;
    // the key's first reply, given again: this request stored nothing
    bool replayed = false;
};

class idempotency_keys {
public:
    // Requires: `sessions` outlives this.
    explicit idempotency_keys(session_store& sessions) : sessions_(sessions) {}

    // session_store::write_as(who, now, rule, rule_args, steps), made once for `key` (as
    // idempotency_key_of gives it) by the session's user:
    // - when the user has kept a reply with `key`, that reply (replayed), and nothing is stored;
    // - else, when the write is stored, `stored` is kept with the key in the same write, so that the
    //   steps are never stored without the key nor the key without them, and given;
    // - else, when `rule` refuses the write, `refused(its text)` is kept with the key (in a write of
    //   its own, which finds a reply kept meanwhile by a request with the same key, and gives that
    //   one instead) and given; when `refused` gives nothing (a refusal that says to write it
    //   otherwise), nothing is kept and the refusal is the outcome's, for the caller to try again;
    // - a session that is not live refuses it as write_as does: nothing is kept.
    // Two requests with one key at once: the writer orders them, and the second finds the first's
    // reply. A failure (of the store, or a kept reply that cannot be read) keeps nothing.
    store::result<keyed_write> write_once_as(const credential& who, std::int64_t now, std::string_view key,
                                             const session_rule& rule, std::vector<store::argument> rule_args,
                                             std::vector<store::write_step> steps, const kept_reply& stored,
                                             const std::function<std::optional<kept_reply>(std::string_view refusal)>& refused);

private:
    // `steps`, then the keys' own: the replay check, the keeping of `reply`, and the sweep of old
    // keys when one is due.
    std::vector<store::write_step> keyed_steps(const credential& who, const std::string& digest, std::int64_t now,
                                               std::string_view key, std::vector<store::write_step> steps, const kept_reply& reply);

    session_store& sessions_;
    std::atomic<std::int64_t> next_sweep_{0};  // Unix seconds
};

}  // namespace tally::accounts
