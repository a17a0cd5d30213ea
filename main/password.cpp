#include "main/password.hpp"

#include <sodium.h>

#include <string>

namespace tally {

bool password_matches(std::string_view stored, std::string_view given) {
    if (stored.starts_with(argon2id_prefix)) {
        std::string hash(stored);  // libsodium wants a terminated string
        return crypto_pwhash_str_verify(hash.c_str(), given.data(), given.size()) == 0;
    }
    if (stored.size() != given.size()) return false;
    if (stored.empty()) return true;
    return sodium_memcmp(stored.data(), given.data(), stored.size()) == 0;
}

}  // namespace tally
