/*
 * Decodes, counts, cuts and encodes UTF-8. For reading, utf8_sequence_length alone judges what is
 * well-formed, and where it answers 0 the functions take one byte, so counts, prefixes and forward
 * decoding agree on where characters begin.
 */
#include "base/utf8.hpp"

namespace tally::base {

utf8_char decode_utf8(std::string_view s) {
    if (s.empty()) return {};
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t length = utf8_sequence_length(p, p + s.size());
    if (length == 0) return {replacement_character, 1, false};
    // Indexed by sequence length: the longer the sequence, the fewer code bits its lead byte
    // holds. E2 82 AC starts as 0x2, grows to 0x82 and ends as 0x20AC.
    static constexpr unsigned char lead_bits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    char32_t code = p[0] & lead_bits[length];
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (p[i] & 0x3f);
    return {code, length, true};
}

utf8_char decode_last_utf8(std::string_view s) {
    if (s.empty()) return {};
    // a sequence is at most four bytes: its lead stands at most three before the end
    std::size_t start = s.size() - 1;
    const std::size_t lowest = s.size() >= 4 ? s.size() - 4 : 0;
    while (start > lowest && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    const utf8_char c = decode_utf8(s.substr(start));
    // The sequence found must reach the end. In C3 A9 80 the search goes back to C3, but decoding
    // takes only two of the three bytes, so the final 80 is answered for alone.
    if (start + c.length != s.size()) return {replacement_character, 1, false};
    return c;
}

void append_utf8(std::string& out, char32_t code) {
    // Replacing first leaves the branches below only values that fit in four bytes.
    if (!is_scalar_value(code)) code = replacement_character;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        const char b[2] = {static_cast<char>(0xc0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3f))};
        out.append(b, 2);
    } else if (code < 0x10000) {
        const char b[3] = {static_cast<char>(0xe0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3f)),
                           static_cast<char>(0x80 | (code & 0x3f))};
        out.append(b, 3);
    } else {
        const char b[4] = {static_cast<char>(0xf0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3f)),
                           static_cast<char>(0x80 | ((code >> 6) & 0x3f)), static_cast<char>(0x80 | (code & 0x3f))};
        out.append(b, 4);
    }
}

std::size_t utf8_length(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* const end = p + s.size();
    std::size_t count = 0;
    for (; p < end; ++count) {
        const std::size_t length = utf8_sequence_length(p, end);
        p += length == 0 ? 1 : length;
    }
    return count;
}

std::string_view utf8_prefix(std::string_view s, std::size_t count) {
    std::size_t bytes = 0;
    // `bytes` is below the size here, so each decode takes at least one byte and the cut never
    // falls inside a well-formed sequence.
    for (std::size_t n = 0; n < count && bytes < s.size(); ++n) bytes += decode_utf8(s.substr(bytes)).length;
    return s.substr(0, bytes);
}

}  // namespace tally::base
