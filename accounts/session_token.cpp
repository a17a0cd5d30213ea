#include "accounts/session_token.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "base/hex.hpp"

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

// a character's value in base64url, or -1
int base64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

bool session_token_well_formed(std::string_view token) {
    if (token.size() != session_token_length) return false;
    // checked here: libsodium 1.0.18 decodes bytes from 0x80 up as if they were letters of the alphabet
    for (char c : token)
        if (base64url_value(c) < 0) return false;
    // 43 characters carry 258 bits: the last one's two lowest are beyond the 32 bytes
    return (base64url_value(token.back()) & 3) == 0;
}

// Decoded here from the values the form check read, not by libsodium's decoder, whose constant time
// costs more than the rest of a lookup: the token is the sender's own, its digest no secret.
std::optional<std::string> session_token_digest(std::string_view token) { return labelled_token_digest(token, ""); }

std::optional<std::string> labelled_token_digest(std::string_view token, std::string_view label) {
    if (!session_token_well_formed(token)) return std::nullopt;
    std::array<unsigned char, session_token_bytes> bytes;
    std::uint32_t pending = 0;  // bits read but not yet a byte, at most 12
    int pending_bits = 0;
    std::size_t decoded = 0;
    for (char c : token) {
        pending = (pending << 6) | static_cast<std::uint32_t>(base64url_value(c));
        pending_bits += 6;
        if (pending_bits >= 8) {
            pending_bits -= 8;
            bytes[decoded++] = static_cast<unsigned char>(pending >> pending_bits);
            pending &= (1u << pending_bits) - 1;
        }
    }
    std::array<unsigned char, crypto_generichash_BYTES> hash;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, hash.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(label.data()), label.size());
    crypto_generichash_update(&state, bytes.data(), bytes.size());
    crypto_generichash_final(&state, hash.data(), hash.size());
    sodium_memzero(bytes.data(), bytes.size());
    std::string hex(hash.size() * 2, '0');
    for (std::size_t i = 0; i < hash.size(); ++i) {
        hex[2 * i] = base::lower_hex_digits[hash[i] >> 4];
        hex[2 * i + 1] = base::lower_hex_digits[hash[i] & 0xf];
    }
    return hex;
}

}  // namespace tally::accounts
