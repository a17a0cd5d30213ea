// Session tokens: 43 characters of base64url from 32 random bytes, never the same twice, and the
// stored form only for a well-formed token; an API token's stored form, which is never a session's.

#include "accounts/session_token.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <string>

#include "accounts/api_tokens.hpp"

namespace tally::accounts {
namespace {

class SessionToken : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(SessionToken, FreshTokensAreBase64urlOf32RandomBytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string token = new_session_token();
        ASSERT_EQ(token.size(), 43u);
        for (char c : token)
            ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
                << token;
        const auto digest = session_token_digest(token);
        ASSERT_TRUE(digest) << token;
        EXPECT_EQ(digest->size(), 64u);
        EXPECT_EQ(digest->find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(SessionToken, TheDigestIsBlake2bOfTheBytes) {
    // 32 zero bytes, and their BLAKE2b-256
    const std::string zeros(43, 'A');
    EXPECT_EQ(session_token_digest(zeros), "89eb0d6a8a691dae2cd15ed0369931ce0a949ecafa5c3f93f8121833646e15c3");
    EXPECT_NE(session_token_digest(new_session_token()), session_token_digest(new_session_token()));
    // the digest decodes as libsodium does: BLAKE2b-256 of the 32 bytes, in lower-case hex
    for (int i = 0; i < 200; ++i) {
        const std::string token = new_session_token();
        unsigned char bytes[session_token_bytes];
        std::size_t decoded = 0;
        ASSERT_EQ(sodium_base642bin(bytes, sizeof bytes, token.data(), token.size(), nullptr, &decoded, nullptr,
                                    sodium_base64_VARIANT_URLSAFE_NO_PADDING), 0);
        unsigned char hash[crypto_generichash_BYTES];
        crypto_generichash(hash, sizeof hash, bytes, decoded, nullptr, 0);
        char hex[sizeof hash * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
        EXPECT_EQ(session_token_digest(token), std::string(hex)) << token;
    }
}

// An API token's digest is taken over its prefix and its bytes: the same 32 bytes never give a
// session's digest, so a cookie's value made into "tally_..." names nothing, and the other way round.
TEST_F(SessionToken, AnApiTokensDigestIsNeverASessionsDigest) {
    for (int i = 0; i < 50; ++i) {
        const std::string random = new_session_token();
        const std::string token = std::string(api_token_prefix) + random;
        ASSERT_TRUE(api_token_well_formed(token));
        EXPECT_NE(api_token_digest(token), session_token_digest(random)) << token;
        unsigned char bytes[session_token_bytes];
        std::size_t decoded = 0;
        ASSERT_EQ(sodium_base642bin(bytes, sizeof bytes, random.data(), random.size(), nullptr, &decoded, nullptr,
                                    sodium_base64_VARIANT_URLSAFE_NO_PADDING), 0);
        std::string labelled(api_token_prefix);
        labelled.append(reinterpret_cast<const char*>(bytes), decoded);
        unsigned char hash[crypto_generichash_BYTES];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(labelled.data()), labelled.size(), nullptr, 0);
        char hex[sizeof hash * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
        EXPECT_EQ(api_token_digest(token), std::string(hex)) << token;
    }
    for (const std::string& not_one : {std::string(43, 'A'), "tally-" + std::string(43, 'A'), "tally_" + std::string(42, 'A'),
                                      "TALLY_" + std::string(43, 'A'), std::string("tally_")}) {
        EXPECT_FALSE(api_token_well_formed(not_one)) << not_one;
        EXPECT_EQ(api_token_digest(not_one), std::nullopt) << not_one;
    }
}

TEST_F(SessionToken, OnlyAWellFormedTokenHasADigest) {
    const std::string good = new_session_token();
    std::string flipped = good;
    flipped[10] = flipped[10] == 'a' ? 'b' : 'a';
    EXPECT_TRUE(session_token_digest(flipped));  // well formed, so looked up: it names no session
    EXPECT_NE(session_token_digest(flipped), session_token_digest(good));
    const std::string cut = good.substr(0, 42);
    for (const std::string& bad : {std::string(), cut, good + "A", cut + "=", cut + "+", cut + "/", cut + ".",
                                   good.substr(0, 10) + " " + good.substr(11),
                                   good.substr(0, 10) + std::string(1, '\0') + good.substr(11),
                                   // libsodium 1.0.18 alone would decode these as letters
                                   good.substr(0, 10) + "\xc3" + good.substr(11), good.substr(0, 10) + "\x80" + good.substr(11),
                                   std::string(42, 'A') + "B"}) {  // "B" carries bits beyond the 32 bytes
        EXPECT_FALSE(session_token_digest(bad)) << bad;
        EXPECT_FALSE(session_token_well_formed(bad)) << bad;
    }
    EXPECT_TRUE(session_token_well_formed(good));
    // the form check decodes nothing: for every last character it agrees with libsodium's decoding
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (char last : alphabet) {
        const std::string token = cut + last;
        unsigned char bytes[session_token_bytes];
        std::size_t decoded = 0;
        const bool decodes = sodium_base642bin(bytes, sizeof bytes, token.data(), token.size(), nullptr, &decoded, nullptr,
                                               sodium_base64_VARIANT_URLSAFE_NO_PADDING) == 0 && decoded == sizeof bytes;
        EXPECT_EQ(session_token_well_formed(token), decodes) << token;
    }
}

}  // namespace
}  // namespace tally::accounts
