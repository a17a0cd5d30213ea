#include "tools/admin/text_rules.hpp"

#include <charconv>
#include <cstdio>

namespace tally::admin {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    char32_t value;
    char32_t smallest;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
        ++at;
        return std::nullopt;
    }
    if (text.size() - at < length) {
        ++at;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            ++at;
            return std::nullopt;
        }
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return std::nullopt;
    }
    at += length;
    return value;
}

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

done check_label(std::string_view text, std::string_view what) {
    if (text.empty()) return usage_error(std::string(what) + " must not be empty");
    for (std::size_t at = 0; at < text.size();) {
        const auto c = next_code_point(text, at);
        if (!c || is_control(*c))
            return usage_error(std::string(what) + " must be UTF-8 text without control characters");
    }
    return {};
}

std::expected<std::int64_t, admin_error> parse_whole_number(std::string_view text, std::string_view what) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (text.empty() || stop != end || error == std::errc::invalid_argument)
        return usage_error(std::string(what) + " must be a whole number: " + shown(text));
    if (error == std::errc::result_out_of_range)
        return usage_error(std::string(what) + " is out of range: " + shown(text));
    return value;
}

std::string shown(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const auto c = next_code_point(text, at);
        if (c && !is_control(*c)) {
            out.append(text.substr(start, at - start));
            continue;
        }
        for (std::size_t i = start; i < at; ++i) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escaped;
        }
    }
    return out;
}

}  // namespace tally::admin
