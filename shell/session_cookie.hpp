#pragma once
// The session cookie, and the device cookie beside it: which name each has, where a request carries
// it, and the Set-Cookie that sets or drops it. Both are HttpOnly (no script of the page can read
// them), SameSite=Strict (no other site's page sends them) and for the whole site.
//
// A request that came over HTTPS through the proxy (X-Forwarded-Proto: https, which the shipped
// nginx site sets) has the cookies named with the __Host- prefix and marked Secure: a browser keeps
// such a cookie only from a secure origin, for the whole host, as the host itself set it, so neither
// a plain-HTTP page nor a sibling subdomain can put one of its own in its place. Over plain HTTP
// (development on localhost) the name has no prefix. A forged X-Forwarded-Proto changes only which
// of the two names the forger's own request is read with.

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/request.hpp"
#include "shell/context.hpp"

namespace tally::shell {

inline constexpr std::string_view secure_session_cookie = "__Host-tally-session";
inline constexpr std::string_view plain_session_cookie = "tally-session";
// The device cookie (accounts/device_store.hpp), named and marked as the session cookie is, for 400 days:
// it says which users the browser logged in as, so that the login throttle never holds their logins
// for guesses made elsewhere. A logout leaves it.
inline constexpr std::string_view secure_device_cookie = "__Host-tally-device";
inline constexpr std::string_view plain_device_cookie = "tally-device";

bool came_over_https(const http::request& req);
std::string_view session_cookie_name(const http::request& req);

// The value of the request's session cookie (of the name for how it came), as sent; nothing when it
// carries none.
std::optional<std::string_view> session_cookie(const http::request& req);

// Adds the Set-Cookie that gives the browser `token` for `max_age` seconds. Requires: the reply is not
// committed yet, and `token` holds only cookie octets.
void set_session_cookie(context& c, std::string_view token, std::int64_t max_age);
// Adds the Set-Cookie that makes the browser drop its session cookie.
void drop_session_cookie(context& c);

// The value of the request's device cookie, as sent; nothing when it carries none.
std::optional<std::string_view> device_cookie(const http::request& req);
// Adds the Set-Cookie that gives the browser the device token `token` for `max_age` seconds.
// Requires as set_session_cookie.
void set_device_cookie(context& c, std::string_view token, std::int64_t max_age);

}  // namespace tally::shell
