/*
 * Checks that the memory an argon2id hash needs can be read from its text alone, first on a table
 * of well-formed and broken strings, then on a hash that libsodium makes itself. The second test
 * ties the parsed number to the limit the hash was really made with.
 */
#include "accounts/password.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include <string>

namespace tally::accounts {
namespace {

// The parameter counts KiB and the result is in bytes: m=65536 gives 65536 * 1024 = 64 << 20.
// Where m is missing, empty, too large, not the first parameter or not followed by the others, the
// answer is nullopt, not a guess.
TEST(Argon2idCheckMemory, ReadsTheMParameterInKibibytes) {
    const struct {
        std::string_view hash;
        std::optional<std::size_t> bytes;
    } cases[] = {
        {"$argon2id$v=19$m=65536,t=2,p=1$DnBYWLvA3qYKc9yWBCLDRQ$do/g65aBITq+zDU5YK0sUvtBxd5apXyP7nmEmKHAktM", 64u << 20},
        {"$argon2id$v=19$m=262144,t=3,p=1$c2FsdA$aGFzaA", 256u << 20},
        {"$argon2id$m=4096,t=3,p=1$c2FsdA$aGFzaA", 4u << 20},  // no version: the oldest form
        {"$argon2id$v=19$m=4294967295,t=1,p=1$c2FsdA$aGFzaA", std::size_t{4294967295} * 1024},
        {"$argon2id$v=19$m=4294967296,t=1,p=1$c2FsdA$aGFzaA", std::nullopt},  // past argon2's 32 bits
        {"$argon2id$v=19$m=99999999999999999999999,t=1,p=1$c2FsdA$aGFzaA", std::nullopt},
        {"$argon2id$v=19$t=2,m=65536,p=1$c2FsdA$aGFzaA", std::nullopt},
        {"$argon2id$v=19$m=,t=2,p=1$c2FsdA$aGFzaA", std::nullopt},
        {"$argon2id$v=19$m=65536", std::nullopt},
        {"$argon2id$v=19", std::nullopt},
        {"$argon2i$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA", std::nullopt},
        {"m=65536,", std::nullopt},
        {"Wonder land", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(argon2id_check_memory(c.hash), c.bytes) << c.hash;
}

// The decoy of a missing name is made with these limits, so it costs what a stored hash costs.
TEST(Argon2idCheckMemory, HashesAtTheInteractiveLimitsCostTheirLimit) {
    ASSERT_GE(sodium_init(), 0);
    char hash[crypto_pwhash_STRBYTES];
    // The length 2 leaves out the terminating zero, as the string_view given to password_matches
    // does.
    ASSERT_EQ(crypto_pwhash_str(hash, "pw", 2, crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE), 0);
    EXPECT_EQ(argon2id_check_memory(hash), std::size_t{crypto_pwhash_MEMLIMIT_INTERACTIVE}) << hash;
    EXPECT_TRUE(password_matches(hash, "pw"));
    EXPECT_FALSE(password_matches(hash, "pW"));
}

}  // namespace
}  // namespace tally::accounts
