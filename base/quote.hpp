#pragma once
// Quoting a text so that a line feed, a quote or stray bytes in it can never break a line apart or
// forge another one, while texts in other scripts stay readable: the log line's path, store error
// texts, the template language's error texts and its %q.

#include <string>
#include <string_view>

namespace tally::base {

// The text between two `delimiter`s. The delimiter and `\` get a backslash; bell, backspace, form
// feed, line feed, carriage return, tab and vertical tab become \a \b \f \n \r \t \v; other controls
// (below 0x20, and 0x7f) and every byte that is not part of well-formed UTF-8 become \xNN; other
// characters that are not printable (base/printable.hpp) become \uNNNN or \UNNNNNNNN; hex digits are
// lower case. Everything else, also outside ASCII ("é", "日本"), is copied unchanged.
std::string quoted(std::string_view text, char delimiter = '"');
// Exact matches for the common argument types, so that argument-dependent lookup never prefers
// std::quoted from <iomanip> for a std::string.
inline std::string quoted(const std::string& text, char delimiter = '"') { return quoted(std::string_view(text), delimiter); }
inline std::string quoted(std::string& text, char delimiter = '"') { return quoted(std::string_view(text), delimiter); }
inline std::string quoted(const char* text, char delimiter = '"') { return quoted(std::string_view(text), delimiter); }

// The text as quoted() writes it between its double quotes, with the double quote left as it is: for
// a text that stands outside quotes, such as a header value in a recovery report's request dump,
// which must not bring control bytes (0x9b is a terminal's CSI) to the operator's terminal either.
std::string escaped(std::string_view text);

}  // namespace tally::base
