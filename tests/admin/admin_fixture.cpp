#include "tests/admin/admin_fixture.hpp"

#include <sodium.h>

namespace tally::testing {

bool verifies(const std::string& hash, const std::string& password) {
    if (sodium_init() < 0) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace tally::testing
