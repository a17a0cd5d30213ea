// The header map: canonical names, lookups in any letter case, and the order replies write.

#include "http/header_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tally::http {
namespace {

// The rule shown here raises the first letter of a name and each letter after a hyphen and lowers
// the rest, so CONTENT-LENGTH gives Content-Length and even www-authenticate becomes
// Www-Authenticate. One byte that no token may hold, a space or a byte above ASCII, leaves the
// whole name as it came.
TEST(HeaderMap, CanonicalNames) {
    const struct {
        std::string_view in, want;
    } cases[] = {
        {"content-type", "Content-Type"},
        {"CONTENT-LENGTH", "Content-Length"},
        {"x-forwarded-for", "X-Forwarded-For"},
        {"www-authenticate", "Www-Authenticate"},
        {"-a--b", "-A--B"},
        {"a b", "a b"},          // no token: kept as it is
        {"x-\xc3\xa9", "x-\xc3\xa9"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_header_name(c.in), c.want) << c.in;
}

TEST(HeaderMap, FindsNamesInAnyCaseAndKeepsThemSorted) {
    const std::string long_name(100, 'x');  // longer than what a lookup canonicalises on the stack
    header_map h;
    h.set("content-type", "text/plain");
    h.add("X-MULTI", "a");
    h.add("x-multi", "b");
    h.set(long_name, "long");
    // The space makes both names no tokens, so they are kept byte for byte as two entries, and a
    // third spelling finds neither.
    h.set("bad name", "kept apart");
    h.set("Bad Name", "also");

    ASSERT_NE(h.get("CONTENT-TYPE"), nullptr);
    EXPECT_EQ(*h.get("Content-type"), "text/plain");
    ASSERT_NE(h.all("X-Multi"), nullptr);
    EXPECT_EQ(*h.all("X-Multi"), (header_map::values{"a", "b"}));
    ASSERT_NE(h.get(std::string(100, 'X')), nullptr);
    EXPECT_EQ(*h.get(std::string(100, 'X')), "long");
    EXPECT_EQ(*h.get("bad name"), "kept apart");
    EXPECT_EQ(*h.get("Bad Name"), "also");
    EXPECT_EQ(h.get("BAD NAME"), nullptr);

    h.set("x-multi", "c");  // replaces every value
    EXPECT_EQ(*h.all("X-Multi"), (header_map::values{"c"}));
    h.erase("CONTENT-TYPE");
    EXPECT_FALSE(h.contains("content-type"));
    h.erase("never-set");

    std::vector<std::string> names;
    for (const auto& [name, values] : h) names.push_back(name);
    // The map goes in byte order of the stored names: '-' sorts before 'x', and the unchanged
    // lower-case name comes last.
    const std::string long_canonical = "X" + std::string(99, 'x');
    EXPECT_EQ(names, (std::vector<std::string>{"Bad Name", "X-Multi", long_canonical, "bad name"}));
}

}  // namespace
}  // namespace tally::http
