/*
 * Turns a request's peer address and forwarding headers into one client address. Both address
 * families are parsed into the same 16 bytes, so trust checks and printing deal with a single
 * form. The peer is split from its port and parsed first, and the headers are read only if that
 * peer is trusted. A forwarded answer is returned as written, while the peer's is printed anew
 * from its bytes.
 */
#include "shell/client_address.hpp"

#include <cstdio>

#include "base/hex.hpp"
#include "base/white_space.hpp"
#include "shell/proxy_trust.hpp"

namespace tally::shell {
namespace {

// Forwarding headers are written by hand often enough that a stray no-break space must not make a
// good address look bad: the items are trimmed of all Unicode white space.
using base::trim_unicode_space;

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view s) {
    std::array<std::uint8_t, 4> out{};
    for (std::size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (s.empty() || s[0] != '.') return std::nullopt;
            s.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') {
            value = value * 10 + static_cast<unsigned>(s[digits] - '0');
            // Stopping at a fourth digit keeps value at 999 or less, so it cannot overflow however
            // long the text is.
            if (++digits > 3) return std::nullopt;
        }
        // "010" is refused: some readers take it as octal, so it is ambiguous
        if (digits == 0 || value > 255 || (digits > 1 && s[0] == '0')) return std::nullopt;
        out[part] = static_cast<std::uint8_t>(value);
        s.remove_prefix(digits);
    }
    if (!s.empty()) return std::nullopt;
    return out;
}

using base::hex_value;

// Groups are written from the front as they are read, and gap remembers where "::" stood; the
// bytes after it move to the end once their number is known. For "1::2", gap is 2 and filled is 4,
// so the last two bytes move to positions 14 and 15 and positions 2 to 13 become zero.
std::optional<ip_bytes> parse_ipv6(std::string_view s) {
    ip_bytes out{};
    std::size_t filled = 0;    // bytes written so far
    int gap = -1;              // where "::" stands, in bytes
    if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
        gap = 0;
        s.remove_prefix(2);
    }
    while (!s.empty()) {
        // Text is left although all eight groups are filled. This check also keeps the writes
        // below inside the array.
        if (filled == 16) return std::nullopt;
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < s.size() && hex_value(s[digits]) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(s[digits]));
            if (++digits > 4) return std::nullopt;
        }
        if (digits < s.size() && s[digits] == '.') {
            // a dotted IPv4 tail takes the last two groups
            if (filled > 12) return std::nullopt;
            // The scan above only counted digits and removed nothing, so s still begins at the
            // first decimal part.
            auto v4 = parse_ipv4(s);
            if (!v4) return std::nullopt;
            for (auto byte : *v4) out[filled++] = byte;
            s = {};
            break;
        }
        if (digits == 0) return std::nullopt;
        out[filled++] = static_cast<std::uint8_t>(value >> 8);
        out[filled++] = static_cast<std::uint8_t>(value);
        s.remove_prefix(digits);
        if (s.empty()) break;
        // "1::" gets past this test, since two colons are left after its group.
        if (s[0] != ':' || s.size() == 1) return std::nullopt;  // a lone trailing colon is malformed
        s.remove_prefix(1);
        if (s[0] == ':') {
            if (gap >= 0) return std::nullopt;  // only one "::"
            gap = static_cast<int>(filled);
            s.remove_prefix(1);
        }
    }
    if (gap < 0) {
        if (filled != 16) return std::nullopt;
        return out;
    }
    if (filled == 16) return std::nullopt;  // "::" must stand for at least one group
    // move the groups after the gap to the end; the gap becomes zeros
    const std::size_t tail = filled - static_cast<std::size_t>(gap);
    // Copying starts from the last byte because the two ranges may overlap; going forwards could
    // overwrite bytes not yet moved.
    for (std::size_t i = 0; i < tail; ++i) out[15 - i] = out[filled - 1 - i];
    for (std::size_t i = static_cast<std::size_t>(gap); i < 16 - tail; ++i) out[i] = 0;
    return out;
}

bool is_v4_mapped(const ip_bytes& ip) {
    for (std::size_t i = 0; i < 10; ++i)
        if (ip[i] != 0) return false;
    return ip[10] == 0xff && ip[11] == 0xff;
}

}  // namespace

// A colon anywhere selects the IPv6 reader. An IPv4 address gives the same bytes whether written
// plainly or in its mapped form, so the two compare equal.
std::optional<ip_bytes> parse_ip(std::string_view text) {
    if (text.find(':') != std::string_view::npos) return parse_ipv6(text);
    auto v4 = parse_ipv4(text);
    if (!v4) return std::nullopt;
    ip_bytes out{};
    out[10] = out[11] = 0xff;
    for (std::size_t i = 0; i < 4; ++i) out[12 + i] = (*v4)[i];
    return out;
}

std::string ip_text(const ip_bytes& ip) {
    char buf[48];
    if (is_v4_mapped(ip)) {
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip[12], ip[13], ip[14], ip[15]);
        return buf;
    }
    unsigned groups[8];
    for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(ip[2 * i] << 8 | ip[2 * i + 1]);
    int best = -1, best_len = 1;  // a single zero group is not compressed
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        // Strictly greater, so the first of two equally long runs is kept. For groups 2001, db8,
        // five zeros and 1, best is 2 and best_len is 5, which prints as 2001:db8::1.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += "::";
            // This lands on the run's last group, and the loop's own step then moves past it.
            i += best_len - 1;
            continue;
        }
        // After "::" no further colon is added, or there would be three.
        if (!out.empty() && out.back() != ':') out += ':';
        std::snprintf(buf, sizeof buf, "%x", groups[i]);
        out += buf;
    }
    return out;
}

std::optional<std::pair<std::string_view, std::string_view>> split_host_port(std::string_view hp) {
    const std::size_t colon = hp.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host;
    std::size_t j = 0, k = 0;  // no bracket may stand at or after these positions
    if (!hp.empty() && hp[0] == '[') {
        const std::size_t end = hp.find(']');
        // The closing bracket must stand right before the last colon. In "[::1]:80" it is at 4 and
        // the colon at 5, which leaves "::1" as host.
        if (end == std::string_view::npos || end + 1 != colon) return std::nullopt;
        host = hp.substr(1, end - 1);
        j = 1;
        k = end + 1;
    } else {
        host = hp.substr(0, colon);
        if (host.find(':') != std::string_view::npos) return std::nullopt;
    }
    // The searches start past the bracket pair already accepted, so any bracket found here is a
    // stray one.
    if (hp.find('[', j) != std::string_view::npos || hp.find(']', k) != std::string_view::npos)
        return std::nullopt;
    return std::pair{host, hp.substr(colon + 1)};
}

std::string client_address(std::string_view remote_address, const http::header_map& headers, const proxy_trust& trusted) {
    const auto split = split_host_port(trim_unicode_space(remote_address));
    if (!split) return {};
    const auto peer = parse_ip(split->first);
    if (!peer) return {};
    // Anyone can send forwarding headers, so those of an untrusted peer are not looked at.
    if (!trusted.trusts(*peer)) return ip_text(*peer);

    for (std::string_view name : {"X-Forwarded-For", "X-Real-IP"}) {
        const std::string* value = headers.get(name);
        if (value == nullptr || value->empty()) continue;
        // from the last item, which the proxy nearest to us wrote, towards the client's own
        std::string_view rest = *value;
        std::optional<std::string_view> found;
        // Each round takes the item after the last comma and cuts it off if it is a trusted proxy.
        // With items A, B, P where only P is trusted, P is passed over and B is the answer; A is
        // never read, as the client could have made it up.
        for (;;) {
            const std::size_t comma = rest.rfind(',');
            const std::string_view item = trim_unicode_space(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
            const std::optional<ip_bytes> ip = parse_ip(item);
            // One malformed item gives up the whole header, even if the items to its right were
            // good; the next header is then tried, and the peer's address comes last.
            if (!ip) break;
            // Without a comma this is the first item, which is taken even when it is itself a
            // trusted proxy.
            if (comma == std::string_view::npos || !trusted.trusts(*ip)) {
                found = item;
                break;
            }
            rest = rest.substr(0, comma);
        }
        if (found) return std::string(*found);
    }
    return ip_text(*peer);
}

// With every peer trusted the walk stops only at the first item, so the leftmost address wins if
// all items parse.
std::string client_address(std::string_view remote_address, const http::header_map& headers) {
    return client_address(remote_address, headers, proxy_trust::everyone());
}

}  // namespace tally::shell
