#pragma once
// The two passes under body binding: value_scanner checks that one whole JSON value (RFC 8259) is
// there before anything is bound, so a body that is cut short or malformed leaves the record untouched;
// the reader then walks that same, already accepted text and never meets a syntax error.
// Our own scanner rather than Boost.JSON's parser: that one rejects unpaired surrogate escapes, which
// must bind as U+FFFD.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tally::json::detail {

// Deeper nesting fails as a syntax error; the scanner's stack is a bit per level, so the limit costs
// a little over a kilobyte whatever the body holds.
inline constexpr std::size_t max_depth = 10000;

// Finds the first JSON value of a body that comes in pieces as it arrives (a whole body is one
// piece), checking its syntax as it goes. White space before the value is skipped; nothing after the
// value's last byte is looked at, but for the one byte that ends a number at the top level (or the
// end of the body). Keeps no byte of the body: where the value lies is given as offsets in the body,
// and the caller keeps what it needs. Split anywhere, a body gives the outcome and the error text it
// gives whole.
class value_scanner {
public:
    enum class status { more, complete, failed };

    // Scans the next piece of the body (not empty). Gives complete once the value's last byte has
    // come (end() says where in the body), failed at a syntax error or at nesting deeper than
    // max_depth (error() says what), else more. Requires: the status so far is more.
    status feed(std::string_view piece);
    // The body has ended: a number at the top level ends with it; a body that is empty, white space
    // only or cut short inside the value fails. Requires: the status so far is more.
    status finish();

    // Whether the value's first byte has come; then begin() is its offset in the body and
    // first_byte() the byte, which tells the value's kind.
    bool begun() const noexcept { return begun_; }
    std::size_t begin() const noexcept { return begin_; }
    char first_byte() const noexcept { return first_; }
    // Once complete: the offset in the body just past the value's last byte.
    std::size_t end() const noexcept { return end_; }
    // How many bytes of the body the scanner has been given.
    std::size_t offset() const noexcept { return seen_; }
    // Once failed: why, with the offset in the body where it showed.
    const std::string& error() const noexcept { return error_; }

private:
    // Where the scanner stands between two bytes.
    enum class at : std::uint8_t {
        leading,          // white space before the value
        value,            // a value is expected
        open,             // just after "{" or "[": the close, or the first key or element
        key,              // the opening quote of a key is expected
        colon,            // the ":" after a key is expected
        after,            // a value has ended: the close of its container, or a comma
        string,           // inside a string (a key when in_key_)
        escape,           // after a backslash in a string
        unicode,          // inside a \u escape, hex_left_ digits to go
        minus,            // after the "-" of a number
        zero,             // after a number's leading 0
        integer,          // in the digits of a number's integer part
        dot,              // after the decimal point
        fraction,         // in the fraction's digits
        exponent,         // after the "e" or "E"
        exponent_sign,    // after the exponent's sign
        exponent_digits,  // in the exponent's digits
        literal,          // inside true, false or null
        done,
        failed,
    };

    status scan(const char* begin, const char* end);
    status fail_at(std::size_t offset, char byte);
    bool push(bool is_object);
    bool top_is_object() const noexcept {
        const std::size_t d = depth_ - 1;
        return (kinds_[d / 64] >> (d % 64)) & 1;
    }

    at state_ = at::leading;
    bool begun_ = false;
    bool in_key_ = false;
    std::uint8_t hex_left_ = 0;
    const char* literal_ = nullptr;  // what is still to come of true, false or null, ended by a NUL
    char first_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t seen_ = 0;  // the body's bytes before the piece being scanned
    std::size_t depth_ = 0;
    std::string error_;
    std::array<std::uint64_t, (max_depth + 63) / 64> kinds_;  // bit set: object; clear: array
};

// A cursor over a value that value_scanner accepted. Its operations assume that syntax and do not check
// it again. Requires for each call: the text is that whole value, from its first byte to its last (or a
// part of it that starts where the call expects).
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
