#pragma once
// UTF-8 and the few character classes the template language needs. Invalid bytes decode one at a
// time as U+FFFD, as the language's own string handling does.
#include <cstdint>
#include <string>
#include <string_view>

namespace tally::tmpl::detail {

inline constexpr char32_t replacement_char = 0xFFFD;

struct decoded {
    char32_t rune;
    std::size_t width;  // 0 only at the end of the input
};

// Decodes the rune at the start of s; an invalid or truncated sequence gives {U+FFFD, 1}.
decoded decode_rune(std::string_view s);
// Decodes the rune that ends s.
decoded decode_last_rune(std::string_view s);
void append_rune(std::string& out, char32_t r);  // surrogates and out-of-range runes go out as U+FFFD
bool valid_utf8(std::string_view s);
bool valid_rune(char32_t r);

bool is_letter(char32_t r);
bool is_digit(char32_t r);   // decimal digits of any script
bool is_print(char32_t r);   // letters, marks, numbers, punctuation, symbols and the ASCII space
bool is_unicode_space(char32_t r);

// "U+0041 'A'" (the rune is shown only when printable), as in "bad character U+002D '-'".
std::string describe_rune(char32_t r);

}  // namespace tally::tmpl::detail
