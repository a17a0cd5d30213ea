#pragma once
// The literal syntax of the template language: quoted strings and character constants, integers in
// any base with digit separators, floats (decimal and hexadecimal), and the character constants and
// float texts that printing produces. Quoted texts are base::quoted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tally::tmpl::detail {

struct unquoted_char {
    char32_t value;
    bool multibyte;         // false for \x escapes and ASCII: the value goes out as one byte
    std::string_view tail;  // what follows the character
};
// Reads one character (or escape) of a literal quoted by `quote` (' or " or 0 for none).
std::optional<unquoted_char> unquote_char(std::string_view s, char quote);
// The value of a "double-quoted" or `raw` literal, or nothing when its syntax is invalid.
std::optional<std::string> unquote(std::string_view literal);

// A character constant as printing shows it: 'x', escaped as base::quoted escapes between single quotes.
std::string quote_rune(char32_t r);

// Integers with the base taken from the prefix (0x, 0o, 0b, 0), "_" separators allowed as the
// number syntax allows. Nothing when the syntax is wrong or the value does not fit.
std::optional<std::uint64_t> parse_uint(std::string_view s);
std::optional<std::int64_t> parse_int(std::string_view s);
// Decimal or hexadecimal ("0x1p-2") floats; nothing when malformed or out of range.
std::optional<double> parse_float(std::string_view s);

// Float text: fmt is one of e E f F g G; prec < 0 asks for the fewest digits that read back exactly.
std::string format_float(double v, char fmt, int prec);

}  // namespace tally::tmpl::detail
