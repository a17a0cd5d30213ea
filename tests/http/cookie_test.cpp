// Cookies as browsers send them and as replies set them, and the essence of a media type.

#include "http/cookie.hpp"
#include "http/media_type.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tally::http {
namespace {

// The lookup runs over real header fields, so the table covers both the splitting of one field at
// semicolons and the passage from one field to the next. An absent cookie and an empty one stay
// distinct: "sid=" gives an empty string, while "sid" gives nullopt.
TEST(Cookie, FindsTheFirstPairOfItsNameInEveryField) {
    const struct {
        std::vector<std::string> fields;
        std::optional<std::string> want;
    } cases[] = {
        {{"sid=abc"}, "abc"},
        {{"a=1; sid=abc; b=2"}, "abc"},
        {{"a=1;sid=abc"}, "abc"},
        {{"  sid = abc  ;b=2"}, "abc"},
        {{"sid=abc=def"}, "abc=def"},        // only the first "=" splits
        {{"sid="}, ""},
        {{"sid=first; sid=second"}, "first"},
        {{"a=1", "sid=in-the-second-field"}, "in-the-second-field"},
        {{"SID=other-case"}, std::nullopt},  // names are compared exactly
        {{"xsid=abc; sidx=abc"}, std::nullopt},
        {{"sid; a=1"}, std::nullopt},         // a pair without "=" is skipped
        {{"sid"}, std::nullopt},
        {{"; ;;"}, std::nullopt},
        {{""}, std::nullopt},
        {{"sid=\"quoted\""}, "\"quoted\""},   // given as sent
        {{"a=\"x;sid=inside\""}, "inside\""},  // no quoting rule: a semicolon always splits
    };
    for (const auto& c : cases) {
        header_map h;
        // Each string becomes a cookie field of its own, so the case with two fields passes only
        // if the search goes on past a field that lacks the name.
        for (const std::string& f : c.fields) h.add("cookie", f);
        const auto got = cookie_value(h, "sid");
        // A found value is copied into a string so that both sides are the same optional type. The
        // label reads the first field, so each case needs at least one.
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want) << c.fields.front();
    }
    EXPECT_EQ(cookie_value(header_map{}, "sid"), std::nullopt);
}

TEST(Cookie, SetCookieCarriesItsAttributesInOneOrder) {
    // Attributes left out of the initializer take their defaults: Path=/, HttpOnly and
    // SameSite=Strict, with no Secure.
    EXPECT_EQ(set_cookie_text("sid", "abc", {.max_age = 2419200}),
              "sid=abc; Path=/; Max-Age=2419200; HttpOnly; SameSite=Strict");
    // Browsers accept a __Host- name only with Secure, Path=/ and no Domain, as in this text.
    EXPECT_EQ(set_cookie_text("__Host-sid", "abc", {.max_age = 60, .secure = true}),
              "__Host-sid=abc; Path=/; Max-Age=60; HttpOnly; SameSite=Strict; Secure");
    // dropping a cookie: an empty value that expires at once
    EXPECT_EQ(set_cookie_text("sid", "", {.max_age = -5}), "sid=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    // Turning http_only off drops the attribute altogether, and the others keep their order.
    EXPECT_EQ(set_cookie_text("sid", "v", {.path = "/app", .max_age = 1, .http_only = false, .site = same_site::lax}),
              "sid=v; Path=/app; Max-Age=1; SameSite=Lax");
}

TEST(Cookie, ValuesHoldOnlyCookieOctets) {
    EXPECT_TRUE(is_cookie_value(""));
    // The punctuation here is all of printable ASCII's except the quote, comma, semicolon and
    // backslash, which are refused below.
    EXPECT_TRUE(is_cookie_value("AZaz09-_!#$%&'()*+./:<=>?@[]^`{|}~"));
    using namespace std::string_view_literals;
    // The sv suffix keeps the length of "\0" at one byte; as a plain C string it would become an
    // empty view, which is accepted.
    for (std::string_view bad : {" "sv, "\""sv, ","sv, ";"sv, "\\"sv, "\x7f"sv, "\x1f"sv, "\xc3\xa9"sv, "\0"sv})
        EXPECT_FALSE(is_cookie_value(bad)) << static_cast<int>(static_cast<unsigned char>(bad[0]));
}

// Blanks around the essence are trimmed, but one inside it, a comma list or a second slash makes
// the whole result empty.
TEST(MediaType, EssenceIsTypeAndSubtypeInLowerCase) {
    const struct {
        std::string_view value, want;
    } cases[] = {
        {"application/json", "application/json"},
        {"Application/JSON", "application/json"},
        {"application/json; charset=utf-8", "application/json"},
        {" application/json ;charset=UTF-8", "application/json"},
        {"application/json;", "application/json"},
        {"application/json-patch+json", "application/json-patch+json"},
        {"text/plain", "text/plain"},
        {"application/json, text/plain", ""},
        {"application /json", ""},
        {"application/", ""},
        {"/json", ""},
        {"json", ""},
        {"application/json/x", ""},
        {"", ""},
        {"; charset=utf-8", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(media_type_essence(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace tally::http
