#include "shell/proxy_trust.hpp"

#include <algorithm>

namespace tally::shell {
namespace {

constexpr int ipv4_mapped_bits = 96;

bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t'; }

}  // namespace

bool ip_block::contains(const ip_bytes& ip) const {
    const int whole = prefix / 8;
    if (!std::equal(base.begin(), base.begin() + whole, ip.begin())) return false;
    const int rest = prefix % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (base[static_cast<std::size_t>(whole)] & mask) == (ip[static_cast<std::size_t>(whole)] & mask);
}

std::optional<ip_block> parse_ip_block(std::string_view text) {
    const std::size_t slash = text.find('/');
    const std::optional<ip_bytes> base = parse_ip(text.substr(0, slash));
    if (!base) return std::nullopt;
    const bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
    const int most = v4 ? 32 : 128;
    int prefix = most;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
        prefix = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            prefix = prefix * 10 + (c - '0');
        }
        if (prefix > most) return std::nullopt;
    }
    ip_block block{*base, v4 ? ipv4_mapped_bits + prefix : prefix};
    for (int bit = block.prefix; bit < 128; ++bit)
        block.base[static_cast<std::size_t>(bit / 8)] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
    return block;
}

base::expected<std::vector<ip_block>, std::string> parse_ip_blocks(std::string_view text) {
    std::vector<ip_block> blocks;
    std::size_t at = 0;
    while (at < text.size()) {
        if (is_separator(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !is_separator(text[end])) ++end;
        const std::string_view item = text.substr(at, end - at);
        std::optional<ip_block> block = parse_ip_block(item);
        if (!block) return base::unexpected(std::string(item));
        blocks.push_back(*block);
        at = end;
    }
    return blocks;
}

bool proxy_trust::trusts(const ip_bytes& peer) const {
    return everyone_ || std::ranges::any_of(blocks_, [&](const ip_block& b) { return b.contains(peer); });
}

forwarding forwarding::trusting(const std::optional<std::vector<ip_block>>& trusted_proxies) {
    if (!trusted_proxies) return forwarding{};
    return forwarding{proxy_trust::only(*trusted_proxies), proxy_trust::only(*trusted_proxies)};
}

}  // namespace tally::shell
