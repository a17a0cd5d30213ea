#pragma once
// Quoting a text for the log, so that a path with a line feed, a quote or stray bytes can never
// break a line apart or forge another one, while paths in other scripts stay readable.

#include <cstddef>
#include <string>
#include <string_view>

namespace tally::shell {

// The text in double quotes. `"` and `\` get a backslash; bell, backspace, form feed, line feed,
// carriage return, tab and vertical tab become \a \b \f \n \r \t \v; other controls (below 0x20,
// and 0x7f) and every byte that is not part of valid UTF-8 become \xNN; other characters that are
// not printable become \uNNNN or \UNNNNNNNN; hex digits are lower case. Everything else, also
// outside ASCII ("é", "日本"), is copied unchanged.
std::string quoted(std::string_view text);
// Exact matches for the common argument types, so that argument-dependent lookup never prefers
// std::quoted from <iomanip> for a std::string.
inline std::string quoted(const std::string& text) { return quoted(std::string_view(text)); }
inline std::string quoted(std::string& text) { return quoted(std::string_view(text)); }
inline std::string quoted(const char* text) { return quoted(std::string_view(text)); }

// The text as quoted() writes it between its quotes, with the double quote left as it is: for a
// text that stands outside quotes, such as a header value in a recovery report's request dump,
// which must not bring control bytes (0x9b is a terminal's CSI) to the operator's terminal either.
std::string escaped(std::string_view text);

// Printable: the Unicode general categories L, M, N, P and S, and the ASCII space. So U+00A0,
// U+2028, U+200B, U+FEFF, surrogates, private use and unassigned code points are not.
bool is_printable(char32_t c);

// One step of UTF-8 decoding as RFC 3629 defines it: overlong forms, surrogates, code points above
// U+10FFFF and truncated sequences are invalid, and an invalid step takes exactly one byte.
struct utf8_step {
    char32_t code = 0;       // the code point; meaningless when not valid
    std::size_t length = 0;  // bytes taken, 1 to 4; 0 only for an empty text
    bool valid = false;
};
// Decodes the character at the start of `s`.
utf8_step decode_utf8(std::string_view s);

// The number of characters in `s`, an invalid byte counting as one: the width a column gives it.
std::size_t character_count(std::string_view s);

}  // namespace tally::shell
