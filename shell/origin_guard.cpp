#include "shell/origin_guard.hpp"

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "http/text.hpp"
#include "shell/refusal.hpp"
#include "shell/session_cookie.hpp"

namespace tally::shell {
namespace {

std::optional<unsigned> default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
}

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
           c == '~' || c == '%' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
           c == '+' || c == ',' || c == ';' || c == '=';
}

// "host", "host:port", "[v6]" or "[v6]:port", under a scheme with a default port.
std::optional<web_origin> from_authority(std::string_view scheme, std::string_view authority) {
    const std::optional<unsigned> fallback = default_port(scheme);
    if (!fallback || authority.empty()) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
        for (char c : host.substr(1, host.size() - 2))
            if (!(base::is_hex_digit(c) || c == ':' || c == '.')) return std::nullopt;
    } else {
        const std::size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (host.empty()) return std::nullopt;
        for (char c : host)
            if (!is_host_char(c)) return std::nullopt;
    }
    web_origin o{std::string(scheme), base::to_lower(host), *fallback};
    if (authority.find(':', host.size()) != std::string_view::npos) {
        // an empty port is the default one (RFC 3986 §3.2.3)
        if (port.size() > 5) return std::nullopt;
        if (!port.empty()) {
            unsigned value = 0;
            for (char c : port) {
                if (c < '0' || c > '9') return std::nullopt;
                value = value * 10 + static_cast<unsigned>(c - '0');
            }
            if (value > 65535) return std::nullopt;
            o.port = value;
        }
    }
    return o;
}

const std::string* header(const context& c, std::string_view name) { return c.request().headers.get(name); }

}  // namespace

std::optional<web_origin> origin_of_url(std::string_view url) {
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string scheme = base::to_lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 3);
    const std::size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    // a page's origin never carries user information: such a URL is not one a browser names
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    return from_authority(scheme, authority);
}

std::optional<web_origin> origin_of_host(std::string_view scheme, std::string_view host) {
    return from_authority(base::to_lower(scheme), host);
}

handler make_origin_guard() {
    return [](context& c) {
        const std::string* origin = header(c, "Origin");
        const std::string* sent = origin != nullptr ? origin : header(c, "Referer");
        if (sent == nullptr) return;
        const std::string* forwarded_host = c.from_trusted_proxy() ? header(c, "X-Forwarded-Host") : nullptr;
        std::optional<std::string_view> own_host;
        if (forwarded_host != nullptr && !forwarded_host->empty()) {
            // a chain of proxies appends: the first is the client's side
            own_host = http::trim_ows(std::string_view(*forwarded_host).substr(0, forwarded_host->find(',')));
        } else if (!c.request().host.empty()) {
            own_host = c.request().host;
        }
        const std::optional<web_origin> theirs = origin_of_url(http::trim_ows(*sent));
        const std::optional<web_origin> ours =
            own_host ? origin_of_host(came_over_https(c.request()) ? "https" : "http", *own_host) : std::nullopt;
        if (theirs && ours && *theirs == *ours) return;
        refuse(c, 403, "cross-origin", "This request came from a page of another site: the service takes a POST from its own pages only.");
    };
}

}  // namespace tally::shell
