#pragma once
// The small text rules of HTTP's syntax that the server, the reply framing, the header map and the
// file server share (RFC 9110 §5.6). Letter case is compared with base::iequals.

#include <array>
#include <string_view>

#include "base/ascii.hpp"

namespace tally::http {

// Drops the optional white space (blanks and tabs) around a field value or list item.
constexpr std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The characters of a token, the only ones a field name may hold: a table, as every header name of
// every request and reply is checked character by character.
inline constexpr std::array<bool, 256> token_chars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = base::is_alnum(static_cast<char>(c));
    for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) table[c] = true;
    return table;
}();
constexpr bool is_token_char(unsigned char c) { return token_chars[c]; }

constexpr bool is_field_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!is_token_char(c)) return false;
    return true;
}

// Whether a comma-separated list value ("keep-alive, Upgrade") holds `token`, compared without regard
// to ASCII letter case after its optional white space is dropped; empty items are skipped.
constexpr bool list_has_token(std::string_view list, std::string_view token) {
    for (;;) {
        const std::size_t comma = list.find(',');
        if (base::iequals(trim_ows(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace tally::http
