#pragma once
// The client address of a request: the peer's, or the one that trusted proxies forwarded. The
// request log line trusts every peer unless TALLY_TRUSTED_PROXIES says otherwise, so there a
// forwarded address wins over the peer's own when the forwarding header is well formed; what
// decides something trusts only the listed proxies (shell/proxy_trust.hpp).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/header_map.hpp"

namespace tally::shell {

class proxy_trust;

// An IP address as 16 bytes; an IPv4 address is held in its IPv4-mapped form (::ffff:a.b.c.d).
using ip_bytes = std::array<std::uint8_t, 16>;

// Strict text forms only: dotted decimal with four parts of 0 to 255 and no leading zeros; IPv6 in
// the text forms of RFC 4291 (hex groups of 1 to 4 digits, one "::" at most, a dotted IPv4 tail)
// without a zone. Anything else, blanks included, is not an IP address.
std::optional<ip_bytes> parse_ip(std::string_view text);

// Canonical text: dotted decimal for IPv4 and IPv4-mapped IPv6, else the compressed form of
// RFC 5952 (lower-case hex, no leading zeros, the longest run of two or more zero groups, the first
// of equal runs, written "::").
std::string ip_text(const ip_bytes& ip);

// Splits "host:port" or "[host]:port" (the port may be empty). nullopt when there is no port, more
// than one colon outside brackets, or a stray bracket.
std::optional<std::pair<std::string_view, std::string_view>> split_host_port(std::string_view hostport);

// The client address of a request, as `trusted` reads forwarding headers:
// 1. the peer address (`remote_address`, "ip:port" as the server gives it), trimmed of blanks and
//    split; when it does not split or its host is not an IP address, the answer is empty;
// 2. when the peer is a trusted proxy, "X-Forwarded-For", then "X-Real-IP": the first value of the
//    header, split at commas, each item trimmed, walked from the last item to the first: an item
//    that is not an IP address passes the header over; the first item that is not a trusted proxy,
//    or else the first item of all, is the answer, as written;
// 3. else the peer's IP address in canonical text.
std::string client_address(std::string_view remote_address, const http::header_map& headers, const proxy_trust& trusted);
// As the log line reads it without TALLY_TRUSTED_PROXIES: every peer trusted.
std::string client_address(std::string_view remote_address, const http::header_map& headers);

}  // namespace tally::shell
