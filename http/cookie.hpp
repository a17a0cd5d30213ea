#pragma once
// Cookies on the wire (RFC 6265): finding one cookie's value in a request's Cookie header, and the
// text of a Set-Cookie header. Written here because a cookie is a few lines of syntax that the HTTP
// library below leaves to its users. Thread-safe, pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/header_map.hpp"

namespace tally::http {

// The value of the first cookie named `name` (compared exactly, letter case included) in the Cookie
// header fields of `headers`, in the order they came, each read as "name=value" pairs between
// semicolons with the blanks around each pair dropped (RFC 6265 §5.4 is what browsers send; pairs
// without "=" are skipped, as §5.2 has a user agent skip them). The value is given as sent, without
// any unquoting: what it may hold is its reader's rule. Nothing when no such cookie came.
// The view points into `headers`.
std::optional<std::string_view> cookie_value(const header_map& headers, std::string_view name);

enum class same_site { strict, lax };

// The attributes of one Set-Cookie (RFC 6265 §4.1), always with Path, Max-Age and SameSite.
struct cookie_attributes {
    std::string path = "/";
    std::int64_t max_age = 0;  // seconds; 0 or below tells the browser to drop the cookie now
    bool secure = false;
    bool http_only = true;
    same_site site = same_site::strict;
};

// "name=value; Path=/; Max-Age=N; HttpOnly; SameSite=Strict", with "; Secure" when asked for.
// Requires: `name` is a token and `value` holds only cookie-octets (RFC 6265 §4.1.1), as the caller's
// own values do: nothing here escapes them.
std::string set_cookie_text(std::string_view name, std::string_view value, const cookie_attributes& a);

// Whether `value` holds only the octets a cookie value may hold unquoted (RFC 6265 §4.1.1).
bool is_cookie_value(std::string_view value);

}  // namespace tally::http
