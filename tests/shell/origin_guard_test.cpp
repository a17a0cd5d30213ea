// The origins that the origin guard compares: of a URL (Origin and Referer), and of a request's host
// under its scheme; what names no origin at all.

#include "shell/origin_guard.hpp"

#include <gtest/gtest.h>

namespace tally::shell {
namespace {

// Scheme and host come out in lower case and a missing port is filled in, 80 for http and 443 for
// https, so that different spellings of one origin compare equal. Any other scheme, user
// information before the host, or a port above 65535 gives no origin.
TEST(OriginOfUrl, SchemeHostAndPort) {
    const struct {
        const char* url;
        // Empty means the URL names no origin, which equals no web_origin value.
        std::optional<web_origin> want;
    } cases[] = {
        {"http://localhost:8080", web_origin{"http", "localhost", 8080}},
        {"HTTP://LocalHost:8080", web_origin{"http", "localhost", 8080}},
        {"https://tally.example", web_origin{"https", "tally.example", 443}},
        {"https://tally.example:443", web_origin{"https", "tally.example", 443}},
        {"https://tally.example:/x", web_origin{"https", "tally.example", 443}},  // an empty port is the default
        {"http://tally.example/page?x=1#top", web_origin{"http", "tally.example", 80}},
        {"http://[::1]:8080/", web_origin{"http", "[::1]", 8080}},
        {"http://[::1]", web_origin{"http", "[::1]", 80}},
        {"null", std::nullopt},
        {"", std::nullopt},
        {"ftp://tally.example", std::nullopt},
        {"chrome-extension://abcdef", std::nullopt},
        {"http://user@tally.example/", std::nullopt},
        {"http://tally.example:65536", std::nullopt},
        {"http://tally.example:80x", std::nullopt},
        {"http://:8080", std::nullopt},
        {"http://[::1", std::nullopt},
        {"http://tally example/", std::nullopt},
        {"//tally.example", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_of_url(c.url), c.want) << c.url;
}

// A host carries no scheme of its own, so the one passed in picks the default port:
// "Tally.Example" under https gets 443. The parentheses round the braced values keep the macro
// from splitting them at their commas.
TEST(OriginOfHost, UnderTheRequestsScheme) {
    EXPECT_EQ(origin_of_host("http", "localhost:8080"), (web_origin{"http", "localhost", 8080}));
    EXPECT_EQ(origin_of_host("https", "Tally.Example"), (web_origin{"https", "tally.example", 443}));
    EXPECT_EQ(origin_of_host("http", "[::1]:8080"), (web_origin{"http", "[::1]", 8080}));
    EXPECT_EQ(origin_of_host("http", ""), std::nullopt);
    EXPECT_EQ(origin_of_host("http", "a b"), std::nullopt);
}

}  // namespace
}  // namespace tally::shell
