/*
 * Checks a password through libsodium, either by verifying a hash or by comparing bytes, as the
 * stored value's prefix decides. The second function runs the same verification against a hash of
 * random bytes, made once and kept for the process, and drops the result. sodium_init must have
 * succeeded before either is called.
 */
#include "main/password.hpp"

#include <sodium.h>

#include <mutex>
#include <string>

namespace tally {

bool password_matches(std::string_view stored, std::string_view given) {
    if (stored.starts_with(argon2id_prefix)) {
        std::string hash(stored);  // libsodium wants a terminated string
        return crypto_pwhash_str_verify(hash.c_str(), given.data(), given.size()) == 0;
    }
    // sodium_memcmp takes one length for both buffers, so 8 stored bytes against 9 given must be
    // turned away here.
    if (stored.size() != given.size()) return false;
    if (stored.empty()) return true;
    return sodium_memcmp(stored.data(), given.data(), stored.size()) == 0;
}

void spend_password_check(std::string_view given) {
    static std::once_flag made;
    static char decoy[crypto_pwhash_STRBYTES];
    // Concurrent first callers wait here until one has filled the decoy; later calls only read it.
    std::call_once(made, [] {
        unsigned char secret[32];
        randombytes_buf(secret, sizeof secret);
        // the same cost as the hashes that tally-admin stores
        if (crypto_pwhash_str(decoy, reinterpret_cast<const char*>(secret), sizeof secret,
                              crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            decoy[0] = '\0';
    });
    if (decoy[0] == '\0') return;
    [[maybe_unused]] int never_matches = crypto_pwhash_str_verify(decoy, given.data(), given.size());
}

}  // namespace tally
