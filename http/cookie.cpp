/*
 * Finds a cookie by slicing views over the header fields, without copying, and builds Set-Cookie
 * text by plain appending. set_cookie_text does not call is_cookie_value, so checking a value
 * stays with the caller.
 */
#include "http/cookie.hpp"

#include "http/text.hpp"

namespace tally::http {

std::optional<std::string_view> cookie_value(const header_map& headers, std::string_view name) {
    const header_map::values* fields = headers.all("Cookie");
    if (fields == nullptr) return std::nullopt;
    for (const std::string& field : *fields) {
        std::string_view rest = field;
        for (;;) {
            const std::size_t semicolon = rest.find(';');
            const std::string_view pair = trim_ows(rest.substr(0, semicolon));
            const std::size_t equals = pair.find('=');
            // Only the first "=" splits the pair: "a=b=c" yields "b=c" for "a".
            if (equals != std::string_view::npos && trim_ows(pair.substr(0, equals)) == name)
                return trim_ows(pair.substr(equals + 1));
            // Must precede the remove_prefix: npos + 1 wraps to 0, so the last pair would be
            // scanned forever.
            if (semicolon == std::string_view::npos) break;
            rest.remove_prefix(semicolon + 1);
        }
    }
    return std::nullopt;
}

bool is_cookie_value(std::string_view value) {
    // Unsigned, so bytes from 0x80 up fail every range; an empty value passes.
    for (unsigned char c : value) {
        // %x21 / %x23-2B / %x2D-3A / %x3C-5B / %x5D-7E: no blank, quote, comma, semicolon, backslash
        const bool ok = c == 0x21 || (c >= 0x23 && c <= 0x2b) || (c >= 0x2d && c <= 0x3a) ||
                        (c >= 0x3c && c <= 0x5b) || (c >= 0x5d && c <= 0x7e);
        if (!ok) return false;
    }
    return true;
}

std::string set_cookie_text(std::string_view name, std::string_view value, const cookie_attributes& a) {
    std::string text;
    // With Path "/", the fixed text takes at most 54 bytes, leaving ten for the digits.
    text.reserve(name.size() + value.size() + 64);
    text.append(name).append("=").append(value);
    text.append("; Path=").append(a.path);
    text.append("; Max-Age=").append(std::to_string(a.max_age > 0 ? a.max_age : 0));
    if (a.http_only) text.append("; HttpOnly");
    text.append(a.site == same_site::strict ? "; SameSite=Strict" : "; SameSite=Lax");
    if (a.secure) text.append("; Secure");
    return text;
}

}  // namespace tally::http
