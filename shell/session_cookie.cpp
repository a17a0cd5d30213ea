/*
 * Chooses cookie names by how the request came, then reads or sets cookies under them. Reading,
 * setting and dropping all ask came_over_https about the same request, so they agree on the name,
 * and the Secure mark goes with it. Setting only adds a header field to the reply.
 */
#include "shell/session_cookie.hpp"

#include "base/ascii.hpp"
#include "http/cookie.hpp"
#include "http/text.hpp"

namespace tally::shell {

bool came_over_https(const http::request& req) {
    const std::string* proto = req.headers.get("X-Forwarded-Proto");
    if (proto == nullptr) return false;
    // a proxy that appends makes a list: the first item is the client's side
    const std::string_view first = http::trim_ows(std::string_view(*proto).substr(0, proto->find(',')));
    // "HTTPS, http" gives the item "HTTPS", which counts, as case is ignored; without a comma,
    // find gives npos and substr keeps the whole value.
    return base::iequals(first, "https");
}

std::string_view session_cookie_name(const http::request& req) {
    return came_over_https(req) ? secure_session_cookie : plain_session_cookie;
}

std::optional<std::string_view> session_cookie(const http::request& req) {
    return http::cookie_value(req.headers, session_cookie_name(req));
}

namespace {

std::string_view device_cookie_name(const http::request& req) {
    return came_over_https(req) ? secure_device_cookie : plain_device_cookie;
}

void add_set_cookie(context& c, std::string_view name, std::string_view value, std::int64_t max_age) {
    const http::cookie_attributes attributes{.max_age = max_age, .secure = came_over_https(c.request())};
    // Added, not set, so that one reply can carry both the session and the device cookie.
    c.writer().header().add("Set-Cookie", http::set_cookie_text(name, value, attributes));
}

}  // namespace

void set_session_cookie(context& c, std::string_view token, std::int64_t max_age) {
    add_set_cookie(c, session_cookie_name(c.request()), token, max_age);
}

// A max_age of 0 expires the cookie at once, under the name this request's scheme selects.
void drop_session_cookie(context& c) { add_set_cookie(c, session_cookie_name(c.request()), "", 0); }

std::optional<std::string_view> device_cookie(const http::request& req) {
    return http::cookie_value(req.headers, device_cookie_name(req));
}

void set_device_cookie(context& c, std::string_view token, std::int64_t max_age) {
    add_set_cookie(c, device_cookie_name(c.request()), token, max_age);
}

}  // namespace tally::shell
