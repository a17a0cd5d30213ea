#include "tools/admin/text_rules.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "accounts/names.hpp"
#include "accounts/text_bounds.hpp"
#include "base/quote.hpp"
#include "base/utf8.hpp"

namespace tally::admin {

namespace {

// The same, and 0 for a format character too: what a listing shows as it is.
std::size_t visible_length(std::string_view text, std::size_t at) {
    const std::size_t n = base::non_control_sequence_length(text, at);
    if (n < 2) return n;
    const base::utf8_char c = base::decode_utf8(text.substr(at, n));
    return accounts::is_format_character(c.code) ? 0 : n;
}

base::expected<std::string, admin_error> refused(base::expected<std::string, accounts::name_refusal> name,
                                                 std::string_view text, std::string_view what) {
    if (name) return std::move(*name);
    std::string line = std::string(what) + " " + name.error().why;
    // a name too long to take is not shown back whole
    if (!text.empty() && base::utf8_length(text) <= accounts::longest_task_name) line += ": " + quoted_value(text);
    return value_error(std::move(line));
}

}  // namespace

base::expected<std::string, admin_error> person_name(std::string_view text, std::string_view what) {
    return refused(accounts::normalized_name(text), text, what);
}

base::expected<std::string, admin_error> task_name_text(std::string_view text, std::string_view what) {
    return refused(accounts::normalized_task_name(text), text, what);
}

base::expected<std::int64_t, admin_error> parse_whole_number(std::string_view text, std::string_view what) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    // For a number beyond 64 bits from_chars still moves stop past its digits, so 12x fails the
    // first test as no number, and a long run of digits passes it and gets the message about
    // range.
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (text.empty() || stop != end || error == std::errc::invalid_argument)
        return value_error(std::string(what) + " must be a whole number: " + quoted_value(text));
    if (error == std::errc::result_out_of_range)
        return value_error(std::string(what) + " is out of range: " + quoted_value(text));
    return value;
}

std::string quoted_value(std::string_view text) { return base::quoted(text); }
std::string quoted_path(const std::filesystem::path& path) { return base::quoted(path.string()); }

std::string shown(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t n = visible_length(text, at); n > 0) {
            out.append(text.substr(at, n));
            at += n;
            continue;
        }
        // a control character's whole sequence, or the one byte that starts none
        const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
        const std::size_t n = std::max<std::size_t>(1, base::utf8_sequence_length(p, p + (text.size() - at)));
        for (std::size_t i = at; i < at + n; ++i) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escaped;
        }
        at += n;
    }
    return out;
}

}  // namespace tally::admin
