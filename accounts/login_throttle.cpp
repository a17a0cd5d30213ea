/*
 * Slows password guessing by counting failures under hashed keys: the client, the name with the
 * client, and, unless the device is known, the name alone. attempt answers with the wait that is
 * left, or blocks while undecided logins take up the room, then counts the login as in flight and
 * hands out a ticket. The ticket is settled once, by succeeded, failed or its destructor, which
 * updates the same records and wakes the blocked logins. One mutex guards the tables and the count
 * of those waiting.
 */
#include "accounts/login_throttle.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace tally::accounts {
namespace {

constexpr std::size_t key_hash_bytes = 16;

// What each key hashes first, so that a client's key is never a name's, nor a pair's.
enum class key_kind : std::uint8_t { name = 1, pair = 2, client = 3 };

// Without the length, "ab" with "c" and "a" with "bc" would hash the same bytes; with it they
// begin with 2 and 1. The result is 16 raw bytes, never empty, so an empty key can stand for "no
// name counted".
std::string keyed_hash(const std::string& key, key_kind kind, std::string_view first, std::string_view second = {}) {
    // the first part's length too, so that no two pairs run into each other
    const std::uint64_t length = first.size();
    crypto_generichash_state state;
    crypto_generichash_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size(), key_hash_bytes);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&kind), sizeof kind);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&length), sizeof length);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(first.data()), first.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(second.data()), second.size());
    std::array<unsigned char, key_hash_bytes> out;
    crypto_generichash_final(&state, out.data(), out.size());
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

}  // namespace

login_throttle::ticket::ticket(login_throttle& owner, std::string client, std::string name_and_client, std::string name,
                               clock::time_point began)
    : owner_(&owner),
      client_key_(std::move(client)),
      name_and_client_key_(std::move(name_and_client)),
      name_key_(std::move(name)),
      began_(began) {}

// The source gives up its owner, so that its destructor settles nothing. Otherwise one login would
// be settled twice.
login_throttle::ticket::ticket(ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      client_key_(std::move(other.client_key_)),
      name_and_client_key_(std::move(other.name_and_client_key_)),
      name_key_(std::move(other.name_key_)),
      began_(other.began_) {}

// A ticket dropped undecided, by an early return or an exception, counts as a failure at the time
// it began. Unsettled, it would hold its place in flight and keep later logins waiting.
login_throttle::ticket::~ticket() {
    if (owner_) owner_->settle(*this, outcome::wrong, began_);
}

void login_throttle::ticket::succeeded() {
    if (owner_ == nullptr) return;
    // The time passed has no effect here, as settle_in reads it only for a wrong outcome.
    owner_->settle(*this, outcome::right, began_);
    owner_ = nullptr;
}

void login_throttle::ticket::failed(clock::time_point now) {
    if (owner_ == nullptr) return;
    owner_->settle(*this, outcome::wrong, now);
    owner_ = nullptr;
}

login_throttle::login_throttle(settings s) : settings_(s), hash_key_(crypto_generichash_KEYBYTES, '\0') {
    // The hash key is random for each throttle, so keys made by one mean nothing to another.
    randombytes_buf(hash_key_.data(), hash_key_.size());
}

std::string login_throttle::name_key(std::string_view name) const { return keyed_hash(hash_key_, key_kind::name, name); }

std::string login_throttle::pair_key(std::string_view name, std::string_view client) const {
    return keyed_hash(hash_key_, key_kind::pair, name, client);
}

std::string login_throttle::client_key(std::string_view client) const {
    return keyed_hash(hash_key_, key_kind::client, client);
}

// Failures wear off with time. With one freed every 10 minutes, 5 failures count as 3 after 25
// minutes. A `now` at or before the last failure frees none, and comparing before the cast keeps
// the cast within int.
int login_throttle::known_failures(const record& r, const rule& ru, clock::time_point now) const {
    if (r.failures == 0 || forgotten(r, now)) return 0;
    if (ru.one_more_free_every <= clock::duration::zero() || now <= r.last_failure) return r.failures;
    const auto freed = (now - r.last_failure) / ru.one_more_free_every;
    return freed >= r.failures ? 0 : r.failures - static_cast<int>(freed);
}

login_throttle::clock::duration login_throttle::wait_of(const table& t, const std::string& key, const rule& ru,
                                                        clock::time_point now) const {
    const auto found = t.find(key);
    if (found == t.end()) return clock::duration::zero();
    const int beyond = known_failures(found->second, ru, now) - ru.free_failures;
    if (beyond <= 0) return clock::duration::zero();
    clock::duration wait = ru.first_wait;
    // With 3 free failures, a first wait of 10 s and a longest of 60 s, failures 4 to 7 wait 10,
    // 20, 40 and 60 s. Stopping at the longest wait also keeps a large count from overflowing the
    // duration.
    for (int i = 1; i < beyond && wait < ru.longest_wait; ++i) wait *= 2;
    wait = std::min<clock::duration>(wait, ru.longest_wait);
    return std::max(clock::duration::zero(), found->second.last_failure + wait - now);
}

// Were every ticket in flight wrong, and this one too, the failures known would stay within the free
// ones; past them (the wait over), one at a time.
bool login_throttle::may_fly(const table& t, const std::string& key, const rule& ru, clock::time_point now) const {
    const auto found = t.find(key);
    if (found == t.end()) return true;
    // With 5 free failures and 3 known, 2 logins may be in flight and a third waits. The floor of
    // 1 lets a login through once the free ones are used up; without it none could ever try again.
    const int room = std::max(ru.free_failures - known_failures(found->second, ru, now), 1);
    return found->second.in_flight < room;
}

base::expected<login_throttle::ticket, std::chrono::seconds> login_throttle::attempt(std::string_view name,
                                                                                    std::string_view client,
                                                                                    bool known_device,
                                                                                    clock::time_point now) {
    // Hashed before the lock is taken, so that the mutex is held only for the tables.
    std::string by_client = client_key(client);
    std::string by_pair = pair_key(name, client);
    std::string by_name = known_device ? std::string() : name_key(name);
    std::unique_lock lock(mutex_);
    for (;;) {
        // Everything is judged again after each wake-up: a login that was blocked may now face a
        // wait, because the one it waited for failed. `now` stays the time of the call.
        clock::duration left = std::max(wait_of(by_client_, by_client, settings_.per_client, now),
                                        wait_of(by_name_and_client_, by_pair, settings_.per_name_and_client, now));
        if (!known_device) left = std::max(left, wait_of(by_name_, by_name, settings_.per_name, now));
        // Rounded up, so that a client told 2 s for 1.2 s left does not come back too early.
        if (left > clock::duration::zero()) return base::unexpected(std::chrono::ceil<std::chrono::seconds>(left));
        if (may_fly(by_client_, by_client, settings_.per_client, now) &&
            may_fly(by_name_and_client_, by_pair, settings_.per_name_and_client, now) &&
            (known_device || may_fly(by_name_, by_name, settings_.per_name, now)))
            break;
        ++waiting_;
        // There is no timeout: only a settled ticket ends this, so a thread must not hold a ticket
        // on the same key while it waits here.
        settled_.wait(lock);
        --waiting_;
    }
    // Counted under the same lock as the check, so that two logins cannot both take the last
    // place.
    ++record_for(by_client_, by_client, now).in_flight;
    ++record_for(by_name_and_client_, by_pair, now).in_flight;
    if (!known_device) ++record_for(by_name_, by_name, now).in_flight;
    return ticket(*this, std::move(by_client), std::move(by_pair), std::move(by_name), now);
}

login_throttle::record& login_throttle::record_for(table& t, const std::string& key, clock::time_point now) {
    if (auto found = t.find(key); found != t.end()) return found->second;
    if (t.size() >= settings_.most_records) {
        // A full table first loses its forgotten records, then, if still full, the one with the
        // fewest failures, the older on a tie. Records in flight are passed over, since their
        // tickets have yet to settle in them.
        std::erase_if(t, [&](const auto& entry) { return entry.second.in_flight == 0 && forgotten(entry.second, now); });
        if (t.size() >= settings_.most_records) {
            auto fewest = t.end();
            for (auto it = t.begin(); it != t.end(); ++it) {
                if (it->second.in_flight > 0) continue;
                if (fewest == t.end() || it->second.failures < fewest->second.failures ||
                    (it->second.failures == fewest->second.failures && it->second.last_failure < fewest->second.last_failure))
                    fewest = it;
            }
            // every record has logins in flight: the bound gives way to them for as long as they last
            if (fewest != t.end()) t.erase(fewest);
        }
    }
    return t.emplace(key, record{}).first->second;
}

void login_throttle::settle_in(table& t, const std::string& key, const rule& ru, outcome o, bool forget,
                               clock::time_point now) {
    const auto found = t.find(key);
    if (found == t.end()) return;
    record& r = found->second;
    if (r.in_flight > 0) --r.in_flight;
    if (o == outcome::wrong) {
        // the free ones that came back since the last failure are kept
        r.failures = known_failures(r, ru, now) + 1;
        // A dropped ticket settles at the time it began, which may be before another login's
        // failure; max keeps last_failure from going back.
        r.last_failure = std::max(r.last_failure, now);
    } else if (forget) {
        r.failures = 0;
    }
    // A record with no failures and nothing in flight says the same as no record, so it is not
    // kept.
    if (r.failures == 0 && r.in_flight == 0) t.erase(found);
}

void login_throttle::settle(const ticket& t, outcome o, clock::time_point now) {
    {
        std::lock_guard lock(mutex_);
        // A right password leaves the failures of the client and of the name as they are, or one
        // good login would wipe out those made at other names or from other clients.
        settle_in(by_client_, t.client_key_, settings_.per_client, o, false, now);
        // a password known to this client: its guesses at this name are over
        settle_in(by_name_and_client_, t.name_and_client_key_, settings_.per_name_and_client, o, true, now);
        // An empty key marks a known device's login, which attempt did not count under the name.
        if (!t.name_key_.empty()) settle_in(by_name_, t.name_key_, settings_.per_name, o, false, now);
    }
    // All are woken, as they may wait on different keys: a single one woken might still be blocked
    // while another could go on.
    settled_.notify_all();
}

std::size_t login_throttle::records() const {
    std::lock_guard lock(mutex_);
    // One login can account for three records, one in each table.
    return by_client_.size() + by_name_and_client_.size() + by_name_.size();
}

std::size_t login_throttle::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace tally::accounts
