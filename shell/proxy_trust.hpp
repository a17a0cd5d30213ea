#pragma once
// Which peers are trusted proxies: the peers whose forwarding headers (X-Forwarded-For, X-Real-IP,
// X-Forwarded-Host) the service believes. TALLY_TRUSTED_PROXIES lists them as addresses or CIDR
// blocks. The request log line has always believed every peer, and still does while the setting is
// unset; what decides something (the login throttle's client, a POST's origin) believes only the
// listed peers, and without a list none: a client that connects directly cannot name another client.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "shell/client_address.hpp"

namespace tally::shell {

// An address block: the addresses whose first `prefix` bits are those of `base`. An IPv4 block is
// held in the IPv4-mapped range (::ffff:0:0/96), so that it also takes the IPv4-mapped form of its
// addresses, as a dual-stack socket reports them.
struct ip_block {
    ip_bytes base{};
    int prefix = 128;

    bool contains(const ip_bytes& ip) const;
};

// "127.0.0.1" (one address), "10.0.0.0/8", "::1", "fd00::/8": an address in parse_ip's strict forms,
// with "/" and a prefix length of at most 32 (IPv4) or 128 (IPv6) in decimal without leading zeros.
// Bits beyond the prefix are dropped ("10.1.2.3/8" is 10.0.0.0/8). Nothing for anything else.
std::optional<ip_block> parse_ip_block(std::string_view text);

// A list of blocks separated by commas, blanks or both ("127.0.0.1, ::1"). The one item that is
// neither an address nor a block, when there is one. No item at all is an empty list.
base::expected<std::vector<ip_block>, std::string> parse_ip_blocks(std::string_view text);

// The peers a reading of forwarding headers trusts.
class proxy_trust {
public:
    static proxy_trust everyone() { return proxy_trust(true, {}); }
    static proxy_trust nobody() { return proxy_trust(false, {}); }
    static proxy_trust only(std::vector<ip_block> blocks) { return proxy_trust(false, std::move(blocks)); }

    bool trusts(const ip_bytes& peer) const;
    bool trusts_everyone() const { return everyone_; }

private:
    proxy_trust(bool everyone, std::vector<ip_block> blocks) : everyone_(everyone), blocks_(std::move(blocks)) {}
    bool everyone_;
    std::vector<ip_block> blocks_;
};

// The two readings of a request's forwarding headers: the log line's, and the one that decides.
struct forwarding {
    proxy_trust logged = proxy_trust::everyone();
    proxy_trust decisive = proxy_trust::nobody();

    // Unset (nothing): the log line believes every peer, decisions none. A list: both believe it.
    static forwarding trusting(const std::optional<std::vector<ip_block>>& trusted_proxies);
};

}  // namespace tally::shell
