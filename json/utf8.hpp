#pragma once
// UTF-8 well-formedness as the reader and the writer both need it (RFC 3629): no overlong forms, no
// surrogates, nothing above U+10FFFF. Both replace an ill-formed byte with U+FFFD one byte at a time.

#include <cstddef>

namespace tally::json::detail {

// The length (1 to 4) of the well-formed sequence that starts at p, or 0 when the byte at p does not
// start one that ends before `end`. Requires: p < end.
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
    const unsigned c = p[0];
    if (c < 0x80) return 1;
    const std::size_t avail = static_cast<std::size_t>(end - p);
    if (c < 0xc2) return 0;  // a continuation byte, or the lead of an overlong two-byte form
    if (c < 0xe0) return avail >= 2 && (p[1] & 0xc0) == 0x80 ? 2 : 0;
    if (c < 0xf0) {
        if (avail < 3) return 0;
        const unsigned lo = c == 0xe0 ? 0xa0 : 0x80;  // E0 80..9F would be overlong
        const unsigned hi = c == 0xed ? 0x9f : 0xbf;  // ED A0..BF would be a surrogate
        return p[1] >= lo && p[1] <= hi && (p[2] & 0xc0) == 0x80 ? 3 : 0;
    }
    if (c < 0xf5) {
        if (avail < 4) return 0;
        const unsigned lo = c == 0xf0 ? 0x90 : 0x80;  // F0 80..8F would be overlong
        const unsigned hi = c == 0xf4 ? 0x8f : 0xbf;  // F4 90.. would pass U+10FFFF
        return p[1] >= lo && p[1] <= hi && (p[2] & 0xc0) == 0x80 && (p[3] & 0xc0) == 0x80 ? 4 : 0;
    }
    return 0;
}

inline constexpr char replacement_utf8[] = "\xef\xbf\xbd";  // U+FFFD

}  // namespace tally::json::detail
