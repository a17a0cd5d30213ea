#pragma once
// The origin guard: a layer, on every POST route when sessions are on, in front of the JSON body
// guard, that refuses with 403 ("cross-origin") a request that a page of another site sent. A
// browser names the page's origin in `Origin` (RFC 6454), and older ones only in `Referer`: a POST
// whose Origin, or without one its Referer, names an origin other than the service's own is refused
// before anything runs; one with neither (a script, curl) goes on, as the browser of a cross-site
// page always sends one of them. SameSite cookies and the JSON content type stop such requests
// already; this holds where a browser's handling of either falls short.
//
// The service's own origin: the scheme by which the request came (https when the proxy says
// X-Forwarded-Proto: https, as for the session cookie, else http), and the host and port of the
// request's `Host` (or its absolute target's authority), or of `X-Forwarded-Host` when a trusted
// proxy sent it (TALLY_TRUSTED_PROXIES).
// Schemes and hosts compare without regard to letter case, a missing port as the scheme's own
// (80, 443). "null", a URL with user information, or one that does not parse names no origin of ours.

#include <optional>
#include <string_view>

#include "shell/context.hpp"

namespace tally::shell {

// An origin: scheme, host and port, the first two in lower case.
struct web_origin {
    std::string scheme;
    std::string host;  // an IPv6 address keeps its brackets
    unsigned port = 0;
    bool operator==(const web_origin&) const = default;
};

// The origin of an absolute http or https URL, or of a serialized origin ("https://tally.example"):
// nothing for anything else.
std::optional<web_origin> origin_of_url(std::string_view url);

// The origin that a request for `host` (a Host header's value, "tally.example:8443") has under
// `scheme`; nothing when the value is no host and port.
std::optional<web_origin> origin_of_host(std::string_view scheme, std::string_view host);

handler make_origin_guard();

}  // namespace tally::shell
