#include "json/scan.hpp"

#include <array>
#include <cstring>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace tally::json::detail {
namespace {

using base::hex_value;
using base::is_digit;

bool is_ws(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Bytes that end a plain run inside a string: the quote, the backslash and the control characters.
constexpr std::array<bool, 256> string_stop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// Bytes that end a plain run for the reader, which also stops at non-ASCII to check its UTF-8.
constexpr std::array<bool, 256> decode_stop = [] {
    std::array<bool, 256> t = string_stop;
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    return t;
}();

bool stops(const std::array<bool, 256>& table, char c) noexcept {
    return table[static_cast<unsigned char>(c)];
}

// The scanner's state: where it is, how deep, and what kind of container each open level is.
class scanner {
public:
    scanner(std::string_view body, std::string& error) noexcept
        : base_(body.data()), p_(body.data()), end_(body.data() + body.size()), error_(error) {}

    bool run(std::size_t& begin, std::size_t& end);

private:
    enum class result { ok, failed };

    void skip_ws() noexcept {
        while (p_ < end_ && is_ws(*p_)) ++p_;
    }
    bool fail_here() {
        if (p_ >= end_) {
            error_ = "the body ends inside a JSON value (offset " + std::to_string(p_ - base_) + ")";
        } else {
            error_ = "unexpected byte 0x";
            base::append_hex(error_, static_cast<unsigned char>(*p_), 2);
            error_ += " at offset " + std::to_string(p_ - base_);
        }
        return false;
    }

    bool push(bool is_object) {
        if (depth_ == max_depth) {
            error_ = "JSON nested deeper than " + std::to_string(max_depth) + " levels";
            return false;
        }
        const std::size_t word = depth_ / 64;
        const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
        // a level's word is written fresh the first time the level is entered, so nothing unset is read
        if (depth_ % 64 == 0) kinds_[word] = 0;
        if (is_object) kinds_[word] |= bit;
        else kinds_[word] &= ~bit;
        ++depth_;
        return true;
    }
    bool top_is_object() const noexcept {
        const std::size_t d = depth_ - 1;
        return (kinds_[d / 64] >> (d % 64)) & 1;
    }

    bool string();
    bool number();
    bool literal(std::string_view word);
    bool key_and_colon();

    const char* base_;
    const char* p_;
    const char* end_;
    std::string& error_;
    std::size_t depth_ = 0;
    std::array<std::uint64_t, (max_depth + 63) / 64> kinds_;  // bit set: object; clear: array
};

bool scanner::string() {
    ++p_;  // the opening quote
    for (;;) {
        while (p_ < end_ && !stops(string_stop, *p_)) ++p_;
        if (p_ >= end_) return fail_here();
        const char c = *p_;
        if (c == '"') {
            ++p_;
            return true;
        }
        if (c != '\\') return fail_here();  // a raw control character
        ++p_;
        if (p_ >= end_) return fail_here();
        switch (*p_) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            ++p_;
            break;
        case 'u':
            ++p_;
            for (int i = 0; i < 4; ++i, ++p_) {
                if (p_ >= end_ || hex_value(*p_) < 0) return fail_here();
            }
            break;
        default:
            return fail_here();
        }
    }
}

bool scanner::number() {
    if (*p_ == '-') ++p_;
    if (p_ >= end_) return fail_here();
    if (*p_ == '0') {
        ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
        while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
        return fail_here();
    }
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        if (p_ >= end_ || !is_digit(*p_)) return fail_here();
        while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ >= end_ || !is_digit(*p_)) return fail_here();
        while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    return true;
}

bool scanner::literal(std::string_view word) {
    for (char want : word) {
        if (p_ >= end_ || *p_ != want) return fail_here();
        ++p_;
    }
    return true;
}

bool scanner::key_and_colon() {
    skip_ws();
    if (p_ >= end_ || *p_ != '"') return fail_here();
    if (!string()) return false;
    skip_ws();
    if (p_ >= end_ || *p_ != ':') return fail_here();
    ++p_;
    return true;
}

bool scanner::run(std::size_t& begin, std::size_t& end) {
    skip_ws();
    if (p_ >= end_) {
        error_ = p_ == base_ ? "the body is empty" : "the body holds only white space";
        return false;
    }
    begin = static_cast<std::size_t>(p_ - base_);
    for (;;) {
        // a value is expected here
        skip_ws();
        if (p_ >= end_) return fail_here();
        switch (*p_) {
        case '{':
        case '[': {
            const bool object = *p_ == '{';
            if (!push(object)) return false;
            ++p_;
            skip_ws();
            if (p_ < end_ && *p_ == (object ? '}' : ']')) {  // empty: the value ends here
                ++p_;
                --depth_;
                break;
            }
            if (object && !key_and_colon()) return false;
            continue;
        }
        case '"':
            if (!string()) return false;
            break;
        case 't':
            if (!literal("true")) return false;
            break;
        case 'f':
            if (!literal("false")) return false;
            break;
        case 'n':
            if (!literal("null")) return false;
            break;
        default:
            if (*p_ != '-' && !is_digit(*p_)) return fail_here();
            if (!number()) return false;
            break;
        }
        // a value has just ended: close every container that ends here, then go on after a comma
        for (;;) {
            if (depth_ == 0) {
                end = static_cast<std::size_t>(p_ - base_);
                return true;
            }
            skip_ws();
            if (p_ >= end_) return fail_here();
            const char c = *p_;
            if (c == ',') {
                ++p_;
                if (top_is_object() && !key_and_colon()) return false;
                break;
            }
            if (c == (top_is_object() ? '}' : ']')) {
                ++p_;
                --depth_;
                continue;
            }
            return fail_here();
        }
    }
}

std::uint32_t hex4(const char* p) noexcept {
    return static_cast<std::uint32_t>(hex_value(p[0]) << 12 | hex_value(p[1]) << 8 | hex_value(p[2]) << 4 |
                                      hex_value(p[3]));
}

}  // namespace

bool scan_value(std::string_view body, std::size_t& begin, std::size_t& end, std::string& error) {
    scanner s(body, error);
    return s.run(begin, end);
}

void reader::skip_string() noexcept {
    ++p_;
    for (;;) {
        while (*p_ != '"' && *p_ != '\\') ++p_;
        if (*p_ == '"') break;
        p_ += 2;  // the rest of a \u escape is hex digits, which the loop passes over
    }
    ++p_;
}

void reader::read_string(std::string& out) {
    skip_ws();
    out.clear();
    const char* p = p_ + 1;
    const char* run = p;
    const auto* uend = reinterpret_cast<const unsigned char*>(end_);
    for (;;) {
        while (!stops(decode_stop, *p)) ++p;
        const char c = *p;
        if (c == '"') break;
        if (c != '\\') {
            const std::size_t n = base::utf8_sequence_length(reinterpret_cast<const unsigned char*>(p), uend);
            if (n != 0) {
                p += n;
            } else {
                out.append(run, p);
                out.append(base::replacement_utf8);
                run = ++p;
            }
            continue;
        }
        out.append(run, p);
        switch (p[1]) {
        case 'b': out.push_back('\b'); p += 2; break;
        case 'f': out.push_back('\f'); p += 2; break;
        case 'n': out.push_back('\n'); p += 2; break;
        case 'r': out.push_back('\r'); p += 2; break;
        case 't': out.push_back('\t'); p += 2; break;
        case 'u': {
            std::uint32_t cp = hex4(p + 2);
            p += 6;
            if (cp >= 0xd800 && cp < 0xdc00) {
                // a high surrogate counts only with a low one escaped right after it; else it alone is
                // replaced and whatever follows is read on its own
                if (end_ - p >= 6 && p[0] == '\\' && p[1] == 'u' && hex_value(p[2]) >= 0 && hex_value(p[3]) >= 0 &&
                    hex_value(p[4]) >= 0 && hex_value(p[5]) >= 0) {
                    const std::uint32_t lo = hex4(p + 2);
                    if (lo >= 0xdc00 && lo < 0xe000) {
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
                        p += 6;
                    }
                }
            }
            base::append_utf8(out, cp);  // an unpaired surrogate goes out as U+FFFD
            break;
        }
        default:  // \" \\ \/
            out.push_back(p[1]);
            p += 2;
            break;
        }
        run = p;
    }
    out.append(run, p);
    p_ = p + 1;
}

std::string_view reader::read_key(std::string& scratch) {
    skip_ws();
    const char* p = p_ + 1;
    while (!stops(decode_stop, *p)) ++p;
    if (*p == '"') {
        std::string_view key(p_ + 1, static_cast<std::size_t>(p - p_ - 1));
        p_ = p + 1;
        return key;
    }
    read_string(scratch);
    return scratch;
}

reader::number reader::read_number() noexcept {
    skip_ws();
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; p_ < end_ && is_digit(*p_); ++p_) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
        else magnitude = magnitude * 10 + d;
    }
    bool integral = true;
    while (p_ < end_ && (is_digit(*p_) || *p_ == '.' || *p_ == 'e' || *p_ == 'E' || *p_ == '+' || *p_ == '-')) {
        integral = false;
        ++p_;
    }
    number n;
    n.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    n.integral = integral;
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    if (integral && !overflow && (negative ? magnitude <= limit : magnitude < limit)) {
        n.fits = true;
        n.value = negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
    }
    return n;
}

void reader::skip_value() noexcept {
    switch (peek()) {
    case '"':
        skip_string();
        return;
    case '{':
    case '[': {
        std::size_t depth = 0;
        do {
            const char c = *p_;
            if (c == '"') {
                skip_string();
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            else if (c == '}' || c == ']') --depth;
            ++p_;
        } while (depth != 0);
        return;
    }
    case 't':
    case 'n':
        p_ += 4;
        return;
    case 'f':
        p_ += 5;
        return;
    default:
        read_number();
        return;
    }
}

bool equal_ignoring_case(std::string_view key, std::string_view name) noexcept {
    std::size_t i = 0;
    for (char want : name) {
        if (i >= key.size()) return false;
        const char lower = base::to_lower(want);
        const char c = key[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            if (base::to_lower(c) != lower) return false;
            ++i;
        } else if (lower == 's' && key.substr(i, 2) == "\xc5\xbf") {  // U+017F
            i += 2;
        } else if (lower == 'k' && key.substr(i, 3) == "\xe2\x84\xaa") {  // U+212A
            i += 3;
        } else {
            return false;
        }
    }
    return i == key.size();
}

}  // namespace tally::json::detail
