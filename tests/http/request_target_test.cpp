/*
 * Checks how the target of a request line is split into path, query and authority, which targets
 * are refused, and which bytes a host may hold. The method matters to the parse, since "*" goes
 * with OPTIONS and a bare authority with CONNECT.
 */
#include "http/request_target.hpp"

#include <gtest/gtest.h>

namespace tally::http {
namespace {

// Only the path is decoded, and raw_path keeps the spelling: %2F becomes a slash that path alone
// cannot tell from a real one, while '+' stays a plus. An absolute URL without a path gets "/".
TEST(RequestTarget, TakesEachFormApart) {
    const struct {
        std::string_view method, target;
        std::string_view path, raw_path, raw_query, authority;
    } cases[] = {
        {"GET", "/", "/", "/", "", ""},
        {"GET", "/get%54asks?x=1", "/getTasks", "/get%54asks", "x=1", ""},
        {"GET", "/a%20b%2Fc+d", "/a b/c+d", "/a%20b%2Fc+d", "", ""},
        {"GET", "/p?a=%zz&b=?c", "/p", "/p", "a=%zz&b=?c", ""},  // the query is kept as it came
        {"GET", "/p?", "/p", "/p", "", ""},
        {"GET", "//x/../y", "//x/../y", "//x/../y", "", ""},   // no cleaning here
        {"GET", "/%E2%82%AC", "/\xE2\x82\xAC", "/%E2%82%AC", "", ""},
        {"GET", "/#frag", "/#frag", "/#frag", "", ""},
        {"GET", "http://example.com/a%41?q=1", "/aA", "/a%41", "q=1", "example.com"},
        {"GET", "HTTP://example.com:8080", "/", "/", "", "example.com:8080"},
        {"GET", "http://[::1]:80?x", "/", "/", "x", "[::1]:80"},
        {"OPTIONS", "*", "*", "*", "", ""},
        {"CONNECT", "example.com:443", "", "", "", "example.com:443"},
    };
    for (const auto& c : cases) {
        auto t = parse_request_target(c.method, c.target);
        ASSERT_TRUE(t) << c.target;
        EXPECT_EQ(t->path, c.path) << c.target;
        EXPECT_EQ(t->raw_path, c.raw_path) << c.target;
        EXPECT_EQ(t->raw_query, c.raw_query) << c.target;
        EXPECT_EQ(t->authority, c.authority) << c.target;
    }
}

// An escape needs two hex digits, in the path of an absolute URL too.
TEST(RequestTarget, RefusesMalformedTargets) {
    const struct {
        std::string_view method, target;
    } cases[] = {
        {"GET", "/%zz"},  {"GET", "/a%"},           {"GET", "/a%4"},       {"GET", "/a%4g"},
        {"GET", "*"},     {"GET", "getTasks"},      {"GET", "://x/"},      {"GET", "1http://x/"},
        {"GET", ""},      {"GET", "http://ex ample/"}, {"GET", "http://a\"b/"}, {"GET", "http://x/%zz"},
        {"CONNECT", ""},  {"CONNECT", "a/b:1"},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_request_target(c.method, c.target)) << c.method << " " << c.target;
}

// Only the bytes are judged, not the shape: "user@host" and the empty string pass, while a slash,
// a space or a byte above ASCII fails.
TEST(RequestTarget, HostBytes) {
    for (std::string_view ok : {"", "localhost:8080", "[::1]:8080", "a.b-c_d~e", "user@host", "%41"})
        EXPECT_TRUE(is_valid_host(ok)) << ok;
    for (std::string_view bad : {"a b", "a/b", "a\\b", "a\"b", "a<b", "a{b", "caf\xC3\xA9"})
        EXPECT_FALSE(is_valid_host(bad)) << bad;
}

}  // namespace
}  // namespace tally::http
