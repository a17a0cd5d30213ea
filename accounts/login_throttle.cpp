/*
 * Keeps failure counts in two tables, one keyed by a hash of the name, the other by a hash of name
 * and client, and turns them into waits. attempt() reads both waits and, when neither has time
 * left, counts a failure in both tables before the caller checks the password. succeeded() then
 * takes that count back, while failed() only moves the time of the failure. The private helpers
 * that touch the tables expect the mutex to be held.
 */
#include "accounts/login_throttle.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace tally::accounts {
namespace {

constexpr std::size_t key_hash_bytes = 16;

}  // namespace

// The string gets its full length first because randombytes_buf fills it in place.
login_throttle::login_throttle(settings s) : settings_(s), hash_key_(crypto_generichash_KEYBYTES, '\0') {
    randombytes_buf(hash_key_.data(), hash_key_.size());
}

std::string login_throttle::name_key(std::string_view name) const {
    std::array<unsigned char, key_hash_bytes> out;
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                       reinterpret_cast<const unsigned char*>(hash_key_.data()), hash_key_.size());
    // The hash is raw bytes that may include zeros, so the length is passed along.
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string login_throttle::client_key(std::string_view name, std::string_view client) const {
    // the name's length first, so that no name and client run into another pair's
    const std::uint64_t length = name.size();
    crypto_generichash_state state;
    crypto_generichash_init(&state, reinterpret_cast<const unsigned char*>(hash_key_.data()), hash_key_.size(),
                            key_hash_bytes);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&length), sizeof length);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(name.data()), name.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(client.data()), client.size());
    std::array<unsigned char, key_hash_bytes> out;
    crypto_generichash_final(&state, out.data(), out.size());
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

login_throttle::clock::duration login_throttle::wait_of(const table& t, const std::string& key, const rule& r,
                                                        clock::time_point now) const {
    const auto found = t.find(key);
    if (found == t.end() || forgotten(found->second, now)) return clock::duration::zero();
    const int beyond = found->second.failures - r.free_failures;
    if (beyond <= 0) return clock::duration::zero();
    clock::duration wait = r.first_wait;
    // With 5 free failures, a first wait of 1 s and a longest of 900 s, 6 failures give 1 s, 8
    // give 4 s, and 16 reach 1024 s, cut to 900 below. Stopping at the longest wait also keeps a
    // large count from overflowing the duration.
    for (int i = 1; i < beyond && wait < r.longest_wait; ++i) wait *= 2;
    wait = std::min<clock::duration>(wait, r.longest_wait);
    return std::max(clock::duration::zero(), found->second.last_failure + wait - now);
}

std::chrono::seconds login_throttle::attempt(std::string_view name, std::string_view client, clock::time_point now) {
    std::string by_name = name_key(name);
    std::string by_client = client_key(name, client);
    std::lock_guard lock(mutex_);
    const clock::duration left = std::max(wait_of(by_client_, by_client, settings_.per_client, now),
                                          wait_of(by_name_, by_name, settings_.per_name, now));
    // Rounded up, so 200 ms left is reported as 1 s: rounding down would give zero, which means go
    // on.
    if (left > clock::duration::zero()) return std::chrono::ceil<std::chrono::seconds>(left);
    // Counted under the same lock as the check above, so two logins at once cannot both pass on
    // the same count.
    count_failure(by_client_, std::move(by_client), now);
    count_failure(by_name_, std::move(by_name), now);
    return std::chrono::seconds::zero();
}

void login_throttle::count_failure(table& t, std::string key, clock::time_point now) {
    auto found = t.find(key);
    if (found == t.end()) {
        if (t.size() >= settings_.most_records) {
            std::erase_if(t, [&](const auto& entry) { return forgotten(entry.second, now); });
            if (t.size() >= settings_.most_records) {
                // Nothing was old enough to drop, so the whole table is scanned for the fewest
                // failures; among equals the one whose last failure is oldest goes.
                const auto fewest = std::ranges::min_element(t, [](const auto& a, const auto& b) {
                    if (a.second.failures != b.second.failures) return a.second.failures < b.second.failures;
                    return a.second.last_failure < b.second.last_failure;
                });
                t.erase(fewest);
            }
        }
        found = t.emplace(std::move(key), record{}).first;
    } else if (forgotten(found->second, now)) {
        // A forgotten record may still be in the table; it starts again from zero, so this failure
        // becomes its first.
        found->second = record{};
    }
    ++found->second.failures;
    found->second.last_failure = now;
}

void login_throttle::succeeded(std::string_view name, std::string_view client) {
    const std::string by_name = name_key(name);
    const std::string by_client = client_key(name, client);
    std::lock_guard lock(mutex_);
    by_client_.erase(by_client);
    // Only this attempt's own count is taken back: 12 becomes 11. The record may have been dropped
    // since attempt(), so it is looked up again and never goes below zero.
    if (auto found = by_name_.find(by_name); found != by_name_.end() && found->second.failures > 0)
        --found->second.failures;
}

void login_throttle::failed(std::string_view name, std::string_view client, clock::time_point now) {
    const std::string by_name = name_key(name);
    const std::string by_client = client_key(name, client);
    std::lock_guard lock(mutex_);
    // Nothing is counted here, since attempt() did that, and a record dropped meanwhile is not
    // made anew. The time only moves forward, so a call that arrives late with an earlier time
    // cannot shorten a wait.
    for (auto [t, key] : {std::pair{&by_client_, &by_client}, {&by_name_, &by_name}})
        if (auto found = t->find(*key); found != t->end() && found->second.last_failure < now) found->second.last_failure = now;
}

std::size_t login_throttle::records() const {
    std::lock_guard lock(mutex_);
    return by_client_.size() + by_name_.size();
}

}  // namespace tally::accounts
