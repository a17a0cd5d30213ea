/*
 * Reads a HOST:PORT setting into a host and a port, and puts the two back together as text. The
 * parser splits at the last colon, tells bracketed IPv6 addresses from host names, then checks the
 * port, and returns a reason or an empty text. The caller wraps a reason into an error; an unset
 * or empty setting gives localhost:8080 without parsing.
 */
#include "shell/listen_address.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <string_view>

#include "base/quote.hpp"

namespace tally::shell {
namespace {

bool is_ipv6_literal(const std::string& text) {
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// A host name by RFC 1123 (so also a dotted IPv4 address): labels of letters, digits and inner
// hyphens, 1 to 63 characters each, 253 in all. Anything else would only fail later, in the resolver,
// with a less helpful text.
bool is_host_name(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    if (name.back() == '.') name.remove_suffix(1);  // the root's dot
    std::size_t label = 0;
    // Runs one step past the end so that the last label is checked by the same branch as those
    // before a dot.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            // The test for an empty label must come first: it keeps name[i - 1] from reading
            // before the start when i is 0, as for the name ".". In "a-.b" the first dot is at 2
            // with a label of 2, and name[1] is a hyphen, so the name is refused.
            if (label == 0 || label > 63 || name[i - 1] == '-' || name[i - label] == '-') return false;
            label = 0;
            continue;
        }
        const char c = name[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) return false;
        ++label;
    }
    return true;
}

// Why `value` is no HOST:PORT, or nothing when it is one; fills `address` then.
std::string_view parse(std::string_view value, listen_address& address) {
    // The last colon, because an IPv6 host has colons of its own: "[::1]:8080" splits into "[::1]"
    // and "8080".
    const std::size_t colon = value.rfind(':');
    if (colon == std::string_view::npos) return "there is no :PORT";
    std::string_view host = value.substr(0, colon);
    const std::string_view port = value.substr(colon + 1);
    if (host.empty()) return "the host is empty (0.0.0.0 is every IPv4 address, [::] every IPv6 one)";
    if (host.front() == '[') {
        if (host.size() < 2 || host.back() != ']') return "an IPv6 address must end with ]";
        host = host.substr(1, host.size() - 2);
        if (!is_ipv6_literal(std::string(host))) return "the host in brackets is no IPv6 address";
    } else if (is_ipv6_literal(std::string(host))) {
        return "an IPv6 address goes in brackets, as in [::1]:8080";
    } else if (!is_host_name(host)) {
        return "the host is no host name or IPv4 address";
    }
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The end must be reached, so "80a" is refused, and a number too large for unsigned is caught
    // by the error code.
    if (port.empty() || end != port.data() + port.size() || error != std::errc() || number < 1 || number > 65535)
        return "the port must be a number from 1 to 65535";
    address.host = std::string(host);
    // Written anew from the number, so "0080" becomes "80". The address is filled only after every
    // check has passed.
    address.port = std::to_string(number);
    return {};
}

}  // namespace

std::string listen_address::text() const {
    // Only an IPv6 host contains a colon; the brackets that parsing removed are put back here.
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

base::expected<listen_address, std::string> listen_address_from(std::string_view variable, const char* value) {
    if (value == nullptr || *value == '\0') return listen_address{"localhost", "8080"};
    listen_address address;
    if (const std::string_view why = parse(value, address); !why.empty())
        return base::unexpected("tally: " + std::string(variable) + " has the value " + base::quoted(value) +
                                ", which is no HOST:PORT: " + std::string(why));
    return address;
}

}  // namespace tally::shell
