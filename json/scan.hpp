#pragma once
// The two passes under body binding: scan_value checks that one whole JSON value (RFC 8259) is there
// before anything is bound, so a body that is cut short or malformed leaves the record untouched; the
// reader then walks that same, already accepted text and never meets a syntax error.
// Our own scanner rather than Boost.JSON's parser: that one rejects unpaired surrogate escapes, which
// must bind as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tally::json::detail {

// Deeper nesting fails as a syntax error; the scanner's stack is a bit per level, so the limit costs
// a little over a kilobyte of the caller's stack whatever the body holds.
inline constexpr std::size_t max_depth = 10000;

// Skips leading white space and checks that one complete JSON value follows. On success gives the
// value's first byte in `begin` and the offset just past its last byte in `end`; nothing after the
// value is read. On failure (empty or white space only, cut short, a syntax error, nesting deeper
// than max_depth) gives false and a description in `error`.
bool scan_value(std::string_view body, std::size_t& begin, std::size_t& end, std::string& error);

// A cursor over text that scan_value accepted. Its operations assume that syntax and do not check it
// again. Requires for each call: the text is the value scan_value accepted (or a part of it that starts
// where the call expects).
class reader {
public:
    reader(const char* begin, const char* end) noexcept : p_(begin), end_(end) {}

    // The first byte of the next token after white space, or '\0' at the end.
    char peek() noexcept {
        skip_ws();
        return p_ < end_ ? *p_ : '\0';
    }
    // Eats the next token when it is the one-byte token c.
    bool consume(char c) noexcept {
        if (peek() != c) return false;
        ++p_;
        return true;
    }

    // Requires: the next token is a string. Replaces `out` with its decoded text: escapes decoded,
    // each byte that is not part of well-formed UTF-8 and each unpaired surrogate escape as U+FFFD.
    void read_string(std::string& out);

    // Requires: the next token is a string. Its decoded text; a plain ASCII key is given in place,
    // any other is decoded into `scratch`, which the view then refers to.
    std::string_view read_key(std::string& scratch);

    struct number {
        std::string_view text;  // as written
        bool integral = false;  // no fraction, no exponent
        bool fits = false;      // integral and within the signed 64-bit range
        std::int64_t value = 0; // when fits; "-0" gives 0
    };
    // Requires: the next token is a number.
    number read_number() noexcept;

    // Requires: a value follows. Steps over it whatever its kind.
    void skip_value() noexcept;

private:
    void skip_ws() noexcept {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    void skip_string() noexcept;

    const char* p_;
    const char* end_;
};

// True when `key`, a decoded key from a body, equals `name`, a plain ASCII JSON key, with ASCII letter
// case ignored and U+017F (long s) taken as s and U+212A (Kelvin sign) as k.
bool equal_ignoring_case(std::string_view key, std::string_view name) noexcept;

}  // namespace tally::json::detail
