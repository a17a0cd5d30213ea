#pragma once
// The character classes of the template language's identifiers, and a character's text in error
// messages. UTF-8 itself, white space and printability are base/'s.
#include <string>

namespace tally::tmpl::detail {

bool is_letter(char32_t r);  // letters of any script
bool is_digit(char32_t r);   // decimal digits of any script

// "U+0041 'A'" (the character is shown only when printable), as in "bad character U+002D '-'".
std::string describe_rune(char32_t r);

}  // namespace tally::tmpl::detail
