#pragma once
// The rules that tally-admin applies to what it is given on the command line, and the forms in which
// it shows stored texts. The service reads every text as UTF-8, so a name must be UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/admin/admin_error.hpp"

namespace tally::admin {

// The code point that starts at `text[at]`, advancing `at` past it; nothing (and `at` past one byte)
// for a byte that does not start a well-formed UTF-8 sequence (overlong forms, surrogates and values
// past U+10FFFF included).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at);

// A name, role or task name: not empty, UTF-8, without control characters (C0, DEL, C1), which would
// break the listings and the lines of a terminal. `what` names it in the error ("NAME", "ROLE").
done check_label(std::string_view text, std::string_view what);

// A whole decimal number: an optional "-" and digits, nothing else (no blank, no "+"), within 64 bits.
std::expected<std::int64_t, admin_error> parse_whole_number(std::string_view text, std::string_view what);

// The text with control characters and bytes that are not UTF-8 shown as \xNN, for listings.
std::string shown(std::string_view text);

}  // namespace tally::admin
