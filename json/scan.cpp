/*
 * Checks JSON syntax over input that may be cut at any byte, and decodes text that has passed that
 * check. The scanner is a state machine whose position, nesting and partial tokens live in
 * members, so each piece resumes where the last one stopped; finish() settles what only the end of
 * the input can decide. The reader's functions do not check syntax again: they count on closing
 * quotes, matched brackets and complete escapes, so they must run only on a value the scanner has
 * reported complete.
 */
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
    // Where char is signed, byte 0xc5 is negative, and without the cast it would index before the
    // table.
    return table[static_cast<unsigned char>(c)];
}

}  // namespace

value_scanner::status value_scanner::fail_at(std::size_t offset, char byte) {
    error_ = "unexpected byte 0x";
    base::append_hex(error_, static_cast<unsigned char>(byte), 2);
    error_ += " at offset " + std::to_string(offset);
    state_ = at::failed;
    return status::failed;
}

// Nesting is one bit per level, set for an object and clear for an array: the level entered at
// depth 70 is bit 6 of word 1. The depth test comes first, as it bounds the index into the words.
bool value_scanner::push(bool is_object) {
    if (depth_ == max_depth) {
        error_ = "JSON nested deeper than " + std::to_string(max_depth) + " levels";
        state_ = at::failed;
        return false;
    }
    const std::size_t word = depth_ / 64;
    const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    // a level's word is written fresh the first time the level is entered, so nothing unset is read
    if (depth_ % 64 == 0) kinds_[word] = 0;
    // The bit is written both ways because a closed sibling may have left it set: in [{},[]] the
    // inner array reuses the object's bit.
    if (is_object) kinds_[word] |= bit;
    else kinds_[word] &= ~bit;
    ++depth_;
    return true;
}

value_scanner::status value_scanner::feed(std::string_view piece) {
    const status s = scan(piece.data(), piece.data() + piece.size());
    // Added only after the scan, since offsets within the piece are counted from the old total.
    // The whole piece counts even when the value ends inside it: after "{} x", end_ is 2 and seen_
    // is 4.
    seen_ += piece.size();
    return s;
}

value_scanner::status value_scanner::finish() {
    switch (state_) {
    case at::leading:
        error_ = seen_ == 0 ? "the body is empty" : "the body holds only white space";
        state_ = at::failed;
        return status::failed;
    // These are the states in which the digits so far already form a number. "-", "1." and "1e"
    // wait in other states and fail below as cut short, as does "[12", whose array is still open.
    case at::zero:
    case at::integer:
    case at::fraction:
    case at::exponent_digits:
        // only the end of the body tells that a number at the top level has ended
        if (depth_ == 0) {
            // All bytes so far belong to the number or the space before it: any other byte would
            // have ended the value during the scan.
            end_ = seen_;
            state_ = at::done;
            return status::complete;
        }
        break;
    default:
        break;
    }
    error_ = "the body ends inside a JSON value (offset " + std::to_string(seen_) + ")";
    state_ = at::failed;
    return status::failed;
}

// Each state takes what it can of the piece and says what comes next; a piece that runs out asks for
// more, whatever the state. Bytes are consumed only once they are known to belong to the value.
value_scanner::status value_scanner::scan(const char* const begin, const char* const end) {
    const char* p = begin;
    const auto here = [&] { return seen_ + static_cast<std::size_t>(p - begin); };
    const auto skip_ws = [&] {
        while (p < end && is_ws(*p)) ++p;
    };
    // Needs an open container. Both users hold to that: at::open is entered only after a push, and
    // at::after deals with depth 0 first.
    const auto close_of_top = [&] { return top_is_object() ? '}' : ']'; };
    for (;;) {
        switch (state_) {
        case at::leading:
            skip_ws();
            if (p == end) return status::more;
            // Start and first byte are noted in this state alone, so they describe the top-level
            // value and not a nested one. The byte is not consumed; at::value looks at it again.
            begun_ = true;
            begin_ = here();
            first_ = *p;
            state_ = at::value;
            continue;
        case at::value:
            skip_ws();
            if (p == end) return status::more;
            switch (*p) {
            case '{':
            case '[':
                if (!push(*p == '{')) return status::failed;
                state_ = at::open;
                break;
            case '"':
                in_key_ = false;
                state_ = at::string;
                break;
            // The first letter is consumed below, so only the rest is left to match. The pointer
            // is a member and moves with each matched byte, which lets "t" end one piece and "rue"
            // begin the next.
            case 't': literal_ = "rue"; state_ = at::literal; break;
            case 'f': literal_ = "alse"; state_ = at::literal; break;
            case 'n': literal_ = "ull"; state_ = at::literal; break;
            case '-': state_ = at::minus; break;
            // Zero has its own state because no digit may follow it. In [01] the 1 is refused at
            // offset 2; a top-level 01 is complete after the 0, and the 1 is left unexamined.
            case '0': state_ = at::zero; break;
            default:
                if (!is_digit(*p)) return fail_at(here(), *p);
                state_ = at::integer;
                break;
            }
            ++p;
            continue;
        // Only a container just opened may close here. After a comma the state is at::key or
        // at::value instead, so [1,] fails at offset 3.
        case at::open:
            skip_ws();
            if (p == end) return status::more;
            if (*p == close_of_top()) {  // empty: the container ends here
                ++p;
                --depth_;
                state_ = at::after;
            } else {
                state_ = top_is_object() ? at::key : at::value;
            }
            continue;
        case at::key:
            skip_ws();
            if (p == end) return status::more;
            if (*p != '"') return fail_at(here(), *p);
            ++p;
            // Keys and values share the string states; this flag decides at the closing quote
            // whether a colon or the end of a value comes next.
            in_key_ = true;
            state_ = at::string;
            continue;
        case at::colon:
            skip_ws();
            if (p == end) return status::more;
            if (*p != ':') return fail_at(here(), *p);
            ++p;
            state_ = at::value;
            continue;
        case at::after:
            // a value has just ended: at the top level that is the end, without a further byte
            if (depth_ == 0) {
                end_ = here();
                state_ = at::done;
                return status::complete;
            }
            skip_ws();
            if (p == end) return status::more;
            if (*p == ',') {
                ++p;
                state_ = top_is_object() ? at::key : at::value;
            } else if (*p == close_of_top()) {
                ++p;
                --depth_;
            } else {
                return fail_at(here(), *p);
            }
            continue;
        // Bytes from 0x80 up pass unchecked: ill-formed UTF-8 is no syntax error here, and
        // read_string replaces it later.
        case at::string:
            while (p < end && !stops(string_stop, *p)) ++p;
            if (p == end) return status::more;
            if (*p == '"') {
                ++p;
                state_ = in_key_ ? at::colon : at::after;
                continue;
            }
            if (*p != '\\') return fail_at(here(), *p);  // a raw control character
            ++p;
            state_ = at::escape;
            continue;
        case at::escape:
            if (p == end) return status::more;
            switch (*p) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                state_ = at::string;
                break;
            case 'u':
                // The count is kept between calls, so an escape may be split anywhere. Only the
                // digits are checked, not whether surrogates pair up.
                hex_left_ = 4;
                state_ = at::unicode;
                break;
            default:
                return fail_at(here(), *p);
            }
            ++p;
            continue;
        case at::unicode:
            if (p == end) return status::more;
            if (hex_value(*p) < 0) return fail_at(here(), *p);
            ++p;
            if (--hex_left_ == 0) state_ = at::string;
            continue;
        case at::minus:
            if (p == end) return status::more;
            if (!is_digit(*p)) return fail_at(here(), *p);
            state_ = *p == '0' ? at::zero : at::integer;
            ++p;
            continue;
        // A piece that ends among the digits leaves this state in place, so "12" followed by "3"
        // is read as one number.
        case at::integer:
            while (p < end && is_digit(*p)) ++p;
            [[fallthrough]];
        case at::zero:
            if (p == end) return status::more;
            if (*p == '.') {
                ++p;
                state_ = at::dot;
            } else if (*p == 'e' || *p == 'E') {
                ++p;
                state_ = at::exponent;
            } else {
                state_ = at::after;  // the byte is not the number's: it is left for what follows
            }
            continue;
        // Kept apart from at::fraction to demand at least one digit after the point.
        case at::dot:
            if (p == end) return status::more;
            if (!is_digit(*p)) return fail_at(here(), *p);
            ++p;
            state_ = at::fraction;
            continue;
        case at::fraction:
            while (p < end && is_digit(*p)) ++p;
            if (p == end) return status::more;
            if (*p == 'e' || *p == 'E') {
                ++p;
                state_ = at::exponent;
            } else {
                state_ = at::after;
            }
            continue;
        case at::exponent:
            if (p == end) return status::more;
            if (*p == '+' || *p == '-') {
                ++p;
                state_ = at::exponent_sign;
                continue;
            }
            // A digit may follow the e directly. Once a sign has been taken, the next state
            // accepts no second one, so 1e+-2 fails.
            [[fallthrough]];
        case at::exponent_sign:
            if (p == end) return status::more;
            if (!is_digit(*p)) return fail_at(here(), *p);
            ++p;
            state_ = at::exponent_digits;
            continue;
        case at::exponent_digits:
            while (p < end && is_digit(*p)) ++p;
            if (p == end) return status::more;
            state_ = at::after;
            continue;
        case at::literal:
            for (; *literal_ != '\0'; ++literal_, ++p) {
                if (p == end) return status::more;
                if (*p != *literal_) return fail_at(here(), *p);
            }
            state_ = at::after;
            continue;
        case at::done:
            return status::complete;
        case at::failed:
            return status::failed;
        }
    }
}

namespace {

// All four bytes must be hex digits already, as hex_value gives a negative number for others.
std::uint32_t hex4(const char* p) noexcept {
    return static_cast<std::uint32_t>(hex_value(p[0]) << 12 | hex_value(p[1]) << 8 | hex_value(p[2]) << 4 |
                                      hex_value(p[3]));
}

}  // namespace

void reader::skip_string() noexcept {
    // Steps over the opening quote. The loop has no end test and relies on the closing quote being
    // there.
    ++p_;
    for (;;) {
        while (*p_ != '"' && *p_ != '\\') ++p_;
        if (*p_ == '"') break;
        p_ += 2;  // the rest of a \u escape is hex digits, which the loop passes over
    }
    ++p_;
}

// Replaces the text in out. Plain bytes are copied in runs: run marks the first byte not yet
// copied, and each escape or bad byte flushes the run and starts a new one behind itself.
void reader::read_string(std::string& out) {
    skip_ws();
    out.clear();
    const char* p = p_ + 1;
    const char* run = p;
    const auto* uend = reinterpret_cast<const unsigned char*>(end_);
    // by pointer and length: the pointer-pair form of append costs the whole text so far each time in
    // some builds of the standard library (clang's fuzzing build), which made long strings quadratic
    const auto take_run = [&] { out.append(run, static_cast<std::size_t>(p - run)); };
    for (;;) {
        while (!stops(decode_stop, *p)) ++p;
        const char c = *p;
        if (c == '"') break;
        if (c != '\\') {
            const std::size_t n = base::utf8_sequence_length(reinterpret_cast<const unsigned char*>(p), uend);
            // A well-formed sequence simply stays in the run.
            if (n != 0) {
                p += n;
            } else {
                take_run();
                out.append(base::replacement_utf8);
                // Only the one bad byte is passed, so a quote or backslash right after it still
                // has its meaning.
                run = ++p;
            }
            continue;
        }
        take_run();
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
    take_run();
    p_ = p + 1;
}

// A key of plain ASCII without escapes is returned as a view into the input, without a copy. Any
// other is decoded into scratch, and the view then holds only until scratch changes.
std::string_view reader::read_key(std::string& scratch) {
    skip_ws();
    const char* p = p_ + 1;
    while (!stops(decode_stop, *p)) ++p;
    if (*p == '"') {
        std::string_view key(p_ + 1, static_cast<std::size_t>(p - p_ - 1));
        p_ = p + 1;
        return key;
    }
    // The search above moved only its local pointer, so p_ is still before the opening quote as
    // read_string needs.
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
        // Tests before multiplying, so nothing wraps: after 1844674407370955161 a 5 still fits and
        // gives UINT64_MAX, while a 6 overflows. The loop goes on after an overflow so that p_
        // still passes the whole number.
        if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
        else magnitude = magnitude * 10 + d;
    }
    bool integral = true;
    while (p_ < end_ && (is_digit(*p_) || *p_ == '.' || *p_ == 'e' || *p_ == 'E' || *p_ == '+' || *p_ == '-')) {
        // The form decides, not the value: 1.0 and 1e2 are not integral. The loose set of bytes is
        // enough because the scanner has checked their order.
        integral = false;
        ++p_;
    }
    number n;
    n.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    n.integral = integral;
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    // The negative side reaches one further: -9223372036854775808 fits, 9223372036854775808 does
    // not.
    if (integral && !overflow && (negative ? magnitude <= limit : magnitude < limit)) {
        n.fits = true;
        // Negated while unsigned, because the magnitude 2^63 has no positive signed form.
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
        // One counter serves both bracket kinds, since they are known to match.
        std::size_t depth = 0;
        do {
            const char c = *p_;
            if (c == '"') {
                // Strings are passed whole, so the bracket inside ["]"] is not counted. The
                // continue goes to the loop's test, where depth is at least 1 because an opening
                // bracket came first.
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

// Walks name one byte at a time while i moves through key on its own, since one letter of name may
// match two or three bytes of key. The folding is one-sided: name must be the plain ASCII one.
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
    // Bytes left over in key mean no match: "names" does not select "name".
    return i == key.size();
}

}  // namespace tally::json::detail
