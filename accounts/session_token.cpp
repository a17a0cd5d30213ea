/*
 * Makes session tokens and turns them into the digests under which they are stored. Both
 * directions use the same unpadded base64url variant, so a token from the first function is
 * accepted by the second.
 */
#include "accounts/session_token.hpp"

#include <sodium.h>

#include <array>

namespace tally::accounts {

std::string new_session_token() {
    std::array<unsigned char, session_token_bytes> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    // 256 bits at 6 a character need 43 characters, plus one for the terminating zero that
    // libsodium writes.
    std::array<char, session_token_length + 1> text;
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes.data(), bytes.size());
    return std::string(text.data(), session_token_length);
}

namespace {

bool is_base64url(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<std::string> session_token_digest(std::string_view token) {
    if (token.size() != session_token_length) return std::nullopt;
    // checked here: libsodium 1.0.18 decodes bytes from 0x80 up as if they were letters of the alphabet
    for (char c : token)
        if (!is_base64url(c)) return std::nullopt;
    std::array<unsigned char, session_token_bytes> bytes;
    std::size_t decoded = 0;
    const char* end = nullptr;
    // libsodium refuses leftover bits that are not zero
    if (sodium_base642bin(bytes.data(), bytes.size(), token.data(), token.size(), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        decoded != bytes.size() || end != token.data() + token.size())
        return std::nullopt;
    std::array<unsigned char, crypto_generichash_BYTES> hash;
    // The raw bytes are hashed, not their text, and without a key, so a token gives the same
    // digest after a restart.
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    sodium_memzero(bytes.data(), bytes.size());
    // Two digits for each of the 32 bytes and a terminating zero, which the returned string leaves
    // out.
    std::array<char, crypto_generichash_BYTES * 2 + 1> hex;
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    return std::string(hex.data(), hash.size() * 2);
}

}  // namespace tally::accounts
