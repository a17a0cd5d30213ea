/*
 * Checks how a client's address is worked out from the text of a connection's peer and the
 * forwarding headers of its request. The tests build up from the bottom: text to address and back,
 * cutting host from port, membership of CIDR blocks, then client_address, which needs all of these
 * to agree. A proxy_trust passed to client_address sets whose headers are believed, and the last
 * test checks how one setting yields two such trusts. The tests are tables of inputs and expected
 * results or direct calls, with no socket and no state shared between them.
 */
#include "shell/client_address.hpp"

#include "shell/proxy_trust.hpp"

#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace tally::shell {
namespace {

TEST(ParseIp, StrictTextForms) {
    const struct {
        const char* text;
        bool ip;
    } cases[] = {
        {"0.0.0.0", true},
        {"127.0.0.1", true},
        {"255.255.255.255", true},
        {"256.0.0.1", false},
        {"01.2.3.4", false},  // a leading zero reads as octal to some
        {"1.2.3.04", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1.2..4", false},
        {"1.2.3.4 ", false},
        {" 1.2.3.4", false},
        {"1234.2.3.4", false},
        {"", false},
        {"localhost", false},
        {"::", true},
        {"::1", true},
        {"1::", true},
        {"1:2:3:4:5:6:7:8", true},
        {"2001:DB8::a", true},
        {"1:2:3:4:5:6:7::", true},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1:2:3:4:5:6:7:8::", false},
        {"1:2:3:4:5:6:7", false},
        {"1::2::3", false},
        {":1", false},
        {"1:", false},
        {":::", false},
        {"12345::", false},
        {"g::1", false},
        {"::ffff:1.2.3.4", true},
        {"1:2:3:4:5:6:1.2.3.4", true},
        {"1:2:3:4:5:6:7:1.2.3.4", false},
        {"::1.2.3.4:5", false},
        {"::ffff:01.2.3.4", false},
        {"fe80::1%eth0", false},  // zones name an interface of this host, not a client
        {"[::1]", false},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    for (const auto& c : cases) EXPECT_EQ(parse_ip(c.text).has_value(), c.ip) << c.text;
}

TEST(IpText, CanonicalForms) {
    const struct {
        const char *in, *want;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:7f00:1", "127.0.0.1"},   // IPv4-mapped reads as IPv4
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},                 // the longest run
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
        {"::1.2.3.4", "::102:304"},
        {"fe80::0a:b", "fe80::a:b"},
    };
    for (const auto& c : cases) {
        const auto ip = parse_ip(c.in);
        // Must stop the test here, as the next line dereferences the result.
        ASSERT_TRUE(ip) << c.in;
        EXPECT_EQ(ip_text(*ip), c.want) << c.in;
    }
}

// The split only cuts and does not judge the parts: "host:" and ":80" succeed with an empty half,
// so a caller must check both. Brackets come off the host.
TEST(SplitHostPort, Forms) {
    using pair = std::pair<std::string_view, std::string_view>;
    EXPECT_EQ(split_host_port("127.0.0.1:80"), pair("127.0.0.1", "80"));
    EXPECT_EQ(split_host_port("[::1]:80"), pair("::1", "80"));
    EXPECT_EQ(split_host_port("host:"), pair("host", ""));
    EXPECT_EQ(split_host_port(":80"), pair("", "80"));
    // "::1:80" is refused because without brackets nothing tells the address ::1 with port 80 from
    // the address ::1:80.
    for (const char* bad : {"127.0.0.1", "::1:80", "[::1]", "[::1]80", "[::1]:80:81", "[::1", "a]:80", "[a]b]:80",
                            "a[b:80", ""})
        EXPECT_FALSE(split_host_port(bad)) << bad;
}

// Adds the fields one by one in the order given, so a name may be listed twice; the row about the
// first value of a repeated header depends on that.
http::header_map headers(std::initializer_list<std::pair<const char*, const char*>> fields) {
    http::header_map h;
    for (const auto& [name, value] : fields) h.add(name, value);
    return h;
}

// With no headers the peer alone decides. Its address comes out in canonical form, so
// "[2001:0db8::0001]:1" gives "2001:db8::1", and failure is an empty string rather than an error.
TEST(ClientAddress, FromThePeer) {
    const http::header_map none;
    const struct {
        const char *peer, *want;
    } cases[] = {
        {"127.0.0.1:54321", "127.0.0.1"},
        {" 127.0.0.1:54321\t", "127.0.0.1"},
        {"[::1]:8080", "::1"},
        {"[2001:0db8::0001]:1", "2001:db8::1"},
        {"[::ffff:192.0.2.1]:1", "192.0.2.1"},
        // a peer that does not split or is not an IP address shows as no address at all
        {"127.0.0.1", ""},
        {"localhost:80", ""},
        {"[fe80::1%eth0]:80", ""},
        {"[::1", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(client_address(c.peer, none), c.want) << c.peer;
}

TEST(ClientAddress, ForwardedHeaders) {
    const char* peer = "10.0.0.9:40000";
    const struct {
        http::header_map h;
        const char* want;
    } cases[] = {
        {headers({{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}}), "203.0.113.7"},
        {headers({{"X-Forwarded-For", " 203.0.113.7 ,10.0.0.1 "}}), "203.0.113.7"},
        {headers({{"X-Forwarded-For", "\u00a0203.0.113.7\u3000"}}), "203.0.113.7"},  // Unicode blanks trim too
        {headers({{"X-Forwarded-For", "2001:DB8::1"}}), "2001:DB8::1"},             // as written, not canonical
        {headers({{"X-Forwarded-For", "unknown, 10.0.0.1"}}), "10.0.0.9"},
        {headers({{"X-Forwarded-For", "203.0.113.7, unknown"}}), "10.0.0.9"},
        {headers({{"X-Forwarded-For", "203.0.113.7,"}}), "10.0.0.9"},
        {headers({{"X-Forwarded-For", ""}}), "10.0.0.9"},
        {headers({{"X-Forwarded-For", "unknown, 10.0.0.1"}, {"X-Real-IP", "198.51.100.2"}}), "198.51.100.2"},
        {headers({{"X-Forwarded-For", "203.0.113.7"}, {"X-Real-IP", "198.51.100.2"}}), "203.0.113.7"},
        {headers({{"X-Real-IP", " 198.51.100.2 "}}), "198.51.100.2"},
        {headers({{"X-Real-IP", "bogus"}}), "10.0.0.9"},
        // only the first value of a header counts
        {headers({{"X-Forwarded-For", "unknown"}, {"X-Forwarded-For", "203.0.113.9"}}), "10.0.0.9"},
        // header names are matched without regard to case
        {headers({{"x-forwarded-for", "203.0.113.7"}}), "203.0.113.7"},
    };
    for (const auto& c : cases) {
        // Needed only for the failure message; it is null in the rows that have X-Real-IP alone.
        const std::string* xff = c.h.get("X-Forwarded-For");
        EXPECT_EQ(client_address(peer, c.h), c.want) << (xff ? *xff : "(no X-Forwarded-For)");
    }
    // a forwarded address never rescues a bad peer
    EXPECT_EQ(client_address("not-an-ip:1", headers({{"X-Forwarded-For", "203.0.113.7"}})), "");
}

TEST(IpBlock, AddressesAndCidrBlocks) {
    const struct {
        const char* block;
        std::vector<const char*> in, out;
    } cases[] = {
        {"127.0.0.1", {"127.0.0.1", "::ffff:127.0.0.1"}, {"127.0.0.2", "::1"}},
        {"127.0.0.0/8", {"127.0.0.1", "127.255.255.255"}, {"128.0.0.1", "126.255.255.255"}},
        {"10.1.2.3/8", {"10.200.0.1"}, {"11.0.0.1"}},  // bits beyond the prefix are dropped
        {"192.168.1.0/25", {"192.168.1.127"}, {"192.168.1.128"}},
        {"0.0.0.0/0", {"1.2.3.4", "255.255.255.255"}, {"::2"}},  // every IPv4 address, no IPv6 one
        {"::1", {"::1"}, {"::2", "127.0.0.1"}},
        {"fd00::/8", {"fd12:3456::1"}, {"fe00::1"}},
        {"2001:db8::/33", {"2001:db8:7fff::1"}, {"2001:db8:8000::1"}},
        {"::/0", {"::1", "127.0.0.1", "2001:db8::1"}, {}},
    };
    for (const auto& c : cases) {
        const std::optional<ip_block> block = parse_ip_block(c.block);
        ASSERT_TRUE(block) << c.block;
        // The results of parse_ip are dereferenced unchecked, so each address in the table has to
        // be a valid one.
        for (const char* ip : c.in) EXPECT_TRUE(block->contains(*parse_ip(ip))) << c.block << " " << ip;
        for (const char* ip : c.out) EXPECT_FALSE(block->contains(*parse_ip(ip))) << c.block << " " << ip;
    }
    // The prefix length is as strict as the address: at most 32 for IPv4 and 128 for IPv6, with no
    // sign, leading zero, blank or second slash.
    for (const char* bad : {"", "localhost", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/08", "10.0.0.0/-1", "10.0.0.0/8/8",
                            "10.0.0.0 /8", "/8", "fe80::1%eth0/64", "[::1]"})
        EXPECT_FALSE(parse_ip_block(bad)) << bad;

    // Blanks round an item are trimmed and empty items are skipped, so these four pieces give
    // three blocks.
    auto list = parse_ip_blocks(" 127.0.0.1, ::1,,10.0.0.0/8\t");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 3u);
    // Commas and blanks alone are a valid list with no blocks, not an error.
    EXPECT_TRUE(parse_ip_blocks(" , ")->empty());
    // One bad item fails the whole list, and the error is that item's trimmed text.
    EXPECT_EQ(parse_ip_blocks("127.0.0.1, localhost, ::1").error(), "localhost");
}

// With a list of trusted proxies the walk from the right ends at the first address that is none of
// them; a peer that is none of them forwards nothing; without any trusted, the peer is the client.
TEST(ClientAddress, WithTrustedProxies) {
    const proxy_trust trusted = proxy_trust::only(*parse_ip_blocks("10.0.0.0/8, 192.0.2.1"));
    const struct {
        const char* peer;
        http::header_map h;
        const char* want;
    } cases[] = {
        {"10.0.0.9:1", headers({{"X-Forwarded-For", "203.0.113.7"}}), "203.0.113.7"},
        {"10.0.0.9:1", headers({{"X-Forwarded-For", "203.0.113.7, 192.0.2.1, 10.0.0.1"}}), "203.0.113.7"},
        {"10.0.0.9:1", headers({{"X-Forwarded-For", "203.0.113.7, 198.51.100.5, 10.0.0.1"}}), "198.51.100.5"},
        {"10.0.0.9:1", headers({{"X-Forwarded-For", "garbage, 198.51.100.5"}}), "198.51.100.5"},  // the walk ends first
        {"10.0.0.9:1", headers({{"X-Forwarded-For", "10.0.0.2, 10.0.0.1"}}), "10.0.0.2"},  // all trusted: the first
        {"10.0.0.9:1", headers({{"X-Forwarded-For", "198.51.100.5, bad"}, {"X-Real-IP", "203.0.113.8"}}), "203.0.113.8"},
        {"[::ffff:10.0.0.9]:1", headers({{"X-Forwarded-For", "203.0.113.7"}}), "203.0.113.7"},
        {"127.0.0.1:1", headers({{"X-Forwarded-For", "203.0.113.7"}, {"X-Real-IP", "203.0.113.8"}}), "127.0.0.1"},
    };
    for (const auto& c : cases) {
        const std::string* xff = c.h.get("X-Forwarded-For");
        EXPECT_EQ(client_address(c.peer, c.h, trusted), c.want) << c.peer << " " << (xff ? *xff : "");
    }
    // The two extremes on one request: with nobody trusted the header is ignored, with everyone
    // trusted it is taken.
    EXPECT_EQ(client_address("10.0.0.9:1", headers({{"X-Forwarded-For", "203.0.113.7"}}), proxy_trust::nobody()), "10.0.0.9");
    EXPECT_EQ(client_address("10.0.0.9:1", headers({{"X-Forwarded-For", "203.0.113.7"}}), proxy_trust::everyone()), "203.0.113.7");
}

// The two readings of one request: the log's believes every peer until a list is set; what decides
// believes the list alone.
TEST(Forwarding, TheLogsReadingAndTheOneThatDecides) {
    const ip_bytes peer = *parse_ip("127.0.0.1");
    // No list at all differs from a list: here the two readings part, the logged one trusting the
    // peer and the decisive one not.
    const forwarding unset = forwarding::trusting(std::nullopt);
    EXPECT_TRUE(unset.logged.trusts(peer));
    EXPECT_TRUE(unset.logged.trusts_everyone());
    EXPECT_FALSE(unset.decisive.trusts(peer));
    const forwarding listed = forwarding::trusting(*parse_ip_blocks("127.0.0.0/8"));
    EXPECT_TRUE(listed.logged.trusts(peer));
    EXPECT_TRUE(listed.decisive.trusts(peer));
    EXPECT_FALSE(listed.logged.trusts(*parse_ip("10.0.0.1")));
    EXPECT_FALSE(listed.logged.trusts_everyone());
}

}  // namespace
}  // namespace tally::shell
