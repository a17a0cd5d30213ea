/*
 * Turns a fetched value into an integer or a text for a row's destinations. The overload taking a
 * destination picks the integer or string overload by the type of the target pointer. Both copy a
 * value that already has the wanted kind and refuse a null; the integer overload then parses what
 * text_form gives, and the string overload stores it. The destination is written only on success.
 */
#include "store/convert.hpp"

#include "base/quote.hpp"
#include "base/real_text.hpp"

namespace tally::store {
namespace {

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace

std::string text_form(const fetched_value& value) {
    return std::visit(overloaded{
                          [](std::monostate) { return std::string("NULL"); },
                          [](std::int64_t v) { return std::to_string(v); },
                          [](double v) { return base::real_text(v); },
                          [](const std::string& v) { return v; },
                          [](const blob& v) { return v.bytes; },
                          [](const point_in_time& v) { return rfc3339(v); },
                          [](bool v) { return std::string(v ? "true" : "false"); },
                      },
                      value);
}

std::string_view kind_name(const fetched_value& value) {
    // The order must follow the alternatives of fetched_value, because index() selects the name:
    // index 3 is std::string and gives "text".
    static constexpr std::string_view names[] = {"NULL", "integer", "real", "text", "blob", "time", "bool"};
    return names[value.index()];
}

integer_parse parse_decimal_int64(std::string_view text, std::int64_t& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Catches both an empty text and a lone sign.
    if (i == text.size()) return integer_parse::invalid_syntax;
    // accumulate as a negative number: its range holds the magnitude of the smallest value
    constexpr std::int64_t lowest = INT64_MIN;
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return integer_parse::invalid_syntax;
        const int digit = c - '0';
        // Division truncates toward zero, so the bound is exact. With value at
        // -922337203685477580, digit 8 is accepted and reaches the lowest value, while digit 9
        // gives the bound -922337203685477579 and overflows. The loop still goes on, so a later
        // stray character reports invalid syntax rather than out of range.
        if (value < (lowest + digit) / 10) overflow = true;  // value * 10 - digit < lowest
        else value = value * 10 - digit;
    }
    if (overflow) return integer_parse::out_of_range;
    if (!negative) {
        // "9223372036854775808" without a minus accumulates to exactly the lowest value, which has
        // no positive counterpart in 64 bits.
        if (value == lowest) return integer_parse::out_of_range;
        value = -value;
    }
    out = value;
    return integer_parse::ok;
}

result<void> convert_into(const fetched_value& value, std::int64_t& out) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        out = *integer;
        return {};
    }
    if (std::holds_alternative<std::monostate>(value))
        return base::unexpected(own_error("converting NULL to int is unsupported"));
    // The text decides, not the kind: a blob holding "42" converts to 42, while a truth value
    // gives "true" and fails as invalid syntax.
    const std::string text = text_form(value);
    std::int64_t parsed = 0;
    const integer_parse outcome = parse_decimal_int64(text, parsed);
    if (outcome == integer_parse::ok) {
        out = parsed;
        return {};
    }
    std::string message = "converting ";
    message += kind_name(value);
    message += ' ';
    message += base::quoted(text);
    message += " to int64: ";
    message += outcome == integer_parse::invalid_syntax ? "invalid syntax" : "value out of range";
    return base::unexpected(own_error(std::move(message)));
}

result<void> convert_into(const fetched_value& value, std::string& out) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        out.assign(*text);
        return {};
    }
    if (std::holds_alternative<std::monostate>(value))
        return base::unexpected(own_error("converting NULL to string is unsupported"));
    // Copies the bytes straight across, without the temporary string that text_form would build.
    if (const auto* bytes = std::get_if<blob>(&value)) {
        out.assign(bytes->bytes);
        return {};
    }
    out = text_form(value);
    return {};
}

result<void> convert_into(const fetched_value& value, const destination& out) {
    return std::visit([&value](auto* target) { return convert_into(value, *target); }, out);
}

}  // namespace tally::store
