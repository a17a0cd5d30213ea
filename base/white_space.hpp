#pragma once
// Unicode white space: the 25 characters of the White_Space property (the ASCII blanks and line
// breaks, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000).
// Texts written by hand (forwarding headers, template text) carry stray no-break spaces often enough
// that the ASCII blanks alone would not do.

#include <string_view>

namespace tally::base {

bool is_unicode_space(char32_t c);

// `s` without the white space at its start, at its end, or both. An ill-formed byte is no space.
std::string_view trim_leading_unicode_space(std::string_view s);
std::string_view trim_trailing_unicode_space(std::string_view s);
std::string_view trim_unicode_space(std::string_view s);

}  // namespace tally::base
