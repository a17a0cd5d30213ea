/*
 * Checks, hashes and generates passwords with libsodium, keeping all argon2 work within one memory
 * budget for the process. Each path that hashes first takes a lease, sized by the hash's own m=
 * for a check or by the interactive limit for a new hash, and holds it until libsodium returns.
 * Callers beyond the budget therefore block in take().
 */
#include "accounts/password.hpp"

#include <sodium.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "accounts/memory_budget.hpp"

namespace tally::accounts {
namespace {

memory_budget& check_budget() {
    static memory_budget budget(password_check_budget);
    return budget;
}

// A hash whose cost does not read runs alone: what it would take is unknown.
std::size_t check_cost(std::string_view hash) { return argon2id_check_memory(hash).value_or(password_check_budget); }

}  // namespace

std::optional<std::size_t> argon2id_check_memory(std::string_view hash) {
    if (!hash.starts_with(argon2id_prefix)) return std::nullopt;
    std::string_view rest = hash.substr(argon2id_prefix.size());
    if (rest.starts_with("v=")) {  // the version, which older hashes leave out
        const std::size_t end = rest.find('$');
        if (end == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(end + 1);
    }
    if (!rest.starts_with("m=")) return std::nullopt;
    rest.remove_prefix(2);
    std::uint64_t kib = 0;
    std::size_t digits = 0;
    for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits) {
        kib = kib * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
        // Tested after each digit, so `kib` is below 2^32 before the next multiplication and the
        // 64-bit value cannot wrap, however long the digits run.
        if (kib > UINT32_MAX) return std::nullopt;  // argon2 counts its memory in 32 bits
    }
    // The number must have a digit and end at a comma: "m=," and "m=65536" at the end of the text
    // are both turned down.
    if (digits == 0 || digits == rest.size() || rest[digits] != ',') return std::nullopt;
    // For "v=19$m=65536,t=2" the version is dropped, 65536 is read, and the result is 67108864
    // bytes.
    return static_cast<std::size_t>(kib) * 1024;
}

bool password_matches(std::string_view stored, std::string_view given) {
    if (stored.starts_with(argon2id_prefix)) {
        std::string hash(stored);  // libsodium wants a terminated string
        // The lease needs a name: an unnamed one would end with this statement, before the memory
        // is used.
        const auto turn = check_budget().take(check_cost(hash));
        return crypto_pwhash_str_verify(hash.c_str(), given.data(), given.size()) == 0;
    }
    // sodium_memcmp takes one length for both sides, so differing sizes must be settled before it.
    if (stored.size() != given.size()) return false;
    if (stored.empty()) return true;
    return sodium_memcmp(stored.data(), given.data(), stored.size()) == 0;
}

void spend_password_check(std::string_view given) {
    static std::once_flag made;
    static char decoy[crypto_pwhash_STRBYTES];
    // Concurrent first callers wait here until the decoy is written; afterwards it is only read.
    // The lease taken inside ends with the lambda, before the check below takes its own.
    std::call_once(made, [] {
        unsigned char secret[32];
        randombytes_buf(secret, sizeof secret);
        // the same cost as the hashes that tally-admin stores
        const auto turn = check_budget().take(crypto_pwhash_MEMLIMIT_INTERACTIVE);
        if (crypto_pwhash_str(decoy, reinterpret_cast<const char*>(secret), sizeof secret,
                              crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            decoy[0] = '\0';
    });
    if (decoy[0] == '\0') return;
    const auto turn = check_budget().take(check_cost(decoy));
    [[maybe_unused]] int never_matches = crypto_pwhash_str_verify(decoy, given.data(), given.size());
}

std::optional<std::string> hashed_password(std::string_view password) {
    char hashed[crypto_pwhash_STRBYTES];
    const auto turn = check_budget().take(crypto_pwhash_MEMLIMIT_INTERACTIVE);
    if (crypto_pwhash_str(hashed, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    return std::string(hashed);
}

std::string generated_password() {
    static constexpr std::string_view alphabet = "23456789abcdefghijkmnpqrstuvwxyz";  // 32: no 0, 1, l, o
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Puts a dash before characters 4, 8 and 12, counted from 0, so the result is 19
        // characters long.
        if (i > 0 && i % 4 == 0) out += '-';
        out += alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
    }
    return out;
}

}  // namespace tally::accounts
