// The settings of the service, read from an environment of the test's own: each variable's values and
// its default, and the one line (and exit status) of the first value that means nothing.

#include "shell/settings.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tally::shell {
namespace {

using variables = std::map<std::string, std::string>;

// Stands in for the process environment: a name missing from the map gives nullptr, as an unset
// variable does, while a name mapped to "" gives a pointer to an empty string. Cases can therefore
// tell unset from empty. The lambda holds the map by reference and hands out pointers into its
// strings, so both are good only while the caller's map lives and is unchanged.
base::expected<settings, setting_error> read(const variables& set) {
    return read_settings([&set](const char* name) -> const char* {
        auto found = set.find(name);
        return found == set.end() ? nullptr : found->second.c_str();
    });
}

// Unset, empty and "debug" all give the verbose mode, while "release" and "test" both give the
// quiet one. Each case also checks the settings it leaves out, so a value that leaked into another
// setting would show.
TEST(Settings, EachValueAndEachDefault) {
    const struct {
        variables set;
        mode m;
        std::string listen;
        sessions s;
    } cases[] = {
        {{}, mode::verbose, "localhost:8080", sessions::off},
        {{{"TALLY_MODE", ""}, {"TALLY_LISTEN", ""}}, mode::verbose, "localhost:8080", sessions::off},
        {{{"TALLY_MODE", "debug"}}, mode::verbose, "localhost:8080", sessions::off},
        {{{"TALLY_MODE", "release"}, {"TALLY_SESSIONS", "on"}}, mode::quiet, "localhost:8080", sessions::on},
        {{{"TALLY_MODE", "test"}, {"TALLY_SESSIONS", "off"}}, mode::quiet, "localhost:8080", sessions::off},
        {{{"TALLY_LISTEN", "[::1]:9000"}}, mode::verbose, "[::1]:9000", sessions::off},
        // a variable of another name is no setting
        {{{"TALLY_SESSION", "on"}, {"tally_mode", "nonsense"}}, mode::verbose, "localhost:8080", sessions::off},
    };
    for (const auto& c : cases) {
        const auto got = read(c.set);
        // Ends the test before the result is dereferenced below, and prints the error line that
        // explains why.
        ASSERT_TRUE(got) << got.error().line;
        EXPECT_EQ(got->mode, c.m);
        EXPECT_EQ(got->listen.text(), c.listen);
        EXPECT_EQ(got->sessions, c.s);
    }
}

// Values are matched exactly: "Release", "ON" and "on " with its trailing space are all refused.
// An empty TALLY_SESSIONS is refused too, although an empty TALLY_MODE or TALLY_LISTEN means the
// default.
TEST(Settings, TheFirstValueThatMeansNothingStopsTheStart) {
    const struct {
        variables set;
        std::string line;
    } cases[] = {
        {{{"TALLY_MODE", "verbose"}}, "tally: TALLY_MODE has the unknown value \"verbose\": it must be \"debug\", \"release\" or \"test\""},
        {{{"TALLY_MODE", "Release"}}, "tally: TALLY_MODE has the unknown value \"Release\": it must be \"debug\", \"release\" or \"test\""},
        {{{"TALLY_SESSIONS", ""}}, "tally: TALLY_SESSIONS has the unknown value \"\": it must be \"on\" or \"off\""},
        {{{"TALLY_SESSIONS", "ON"}}, "tally: TALLY_SESSIONS has the unknown value \"ON\": it must be \"on\" or \"off\""},
        {{{"TALLY_SESSIONS", "on "}}, "tally: TALLY_SESSIONS has the unknown value \"on \": it must be \"on\" or \"off\""},
        {{{"TALLY_LISTEN", "8080"}}, "tally: TALLY_LISTEN has the value \"8080\", which is no HOST:PORT: there is no :PORT"},
        {{{"TALLY_CLIENT_LIMITS", "idle=forever"}},
         "tally: TALLY_CLIENT_LIMITS has the value \"idle=forever\", which is no list of limits: idle must be a duration "
         "above zero and at most a day with ms, s or min, as in 60s"},
        // in the order the start reads them
        {{{"TALLY_SESSIONS", "yes"}, {"TALLY_LISTEN", "x"}, {"TALLY_MODE", "x"}},
         "tally: TALLY_MODE has the unknown value \"x\": it must be \"debug\", \"release\" or \"test\""},
        {{{"TALLY_SESSIONS", "yes"}, {"TALLY_LISTEN", "x"}},
         "tally: TALLY_LISTEN has the value \"x\", which is no HOST:PORT: there is no :PORT"},
    };
    for (const auto& c : cases) {
        // The last two cases pin the order of reading. With three bad values TALLY_MODE is
        // reported; without it, TALLY_LISTEN comes before TALLY_SESSIONS. The map sorts
        // TALLY_LISTEN first, so the order expected here is the reader's own and not the map's.
        const auto got = read(c.set);
        ASSERT_FALSE(got) << c.line;
        EXPECT_EQ(got.error().line, c.line);
        EXPECT_EQ(got.error().exit_status, 2) << c.line;
    }
}

// Unset or empty, there is no admin listener at all; a value is read as TALLY_LISTEN's are.
TEST(Settings, TheAdminListenerOnlyWhereItIsSet) {
    const struct {
        variables set;
        std::optional<std::string> admin;
    } cases[] = {
        {{}, std::nullopt},
        {{{"TALLY_ADMIN_LISTEN", ""}}, std::nullopt},
        {{{"TALLY_ADMIN_LISTEN", "127.0.0.1:8081"}}, "127.0.0.1:8081"},
        {{{"TALLY_ADMIN_LISTEN", "[::1]:9100"}, {"TALLY_LISTEN", "127.0.0.1:80"}}, "[::1]:9100"},
    };
    for (const auto& c : cases) {
        const auto got = read(c.set);
        ASSERT_TRUE(got) << got.error().line;
        // An absent listener becomes nullopt, so one comparison covers both whether there is a
        // listener and its text.
        EXPECT_EQ(got->admin_listen ? std::optional(got->admin_listen->text()) : std::nullopt, c.admin);
    }
    // The map is a temporary that ends with this statement, so the line checked below must be text
    // the result owns, not a pointer into the map.
    const auto wrong = read({{"TALLY_ADMIN_LISTEN", "localhost"}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().line, "tally: TALLY_ADMIN_LISTEN has the value \"localhost\", which is no HOST:PORT: there is no :PORT");
    EXPECT_EQ(wrong.error().exit_status, 2);
}

TEST(Settings, TrustedProxies) {
    // What is tested is whether there is a list at all, not whether it is empty.
    EXPECT_FALSE(read({})->trusted_proxies);
    EXPECT_FALSE(read({{"TALLY_TRUSTED_PROXIES", ""}})->trusted_proxies) << "empty is unset";
    EXPECT_FALSE(read({{"TALLY_TRUSTED_PROXIES", " , "}})->trusted_proxies) << "so is a list of no item";
    const auto two = read({{"TALLY_TRUSTED_PROXIES", "127.0.0.0/8,::1"}});
    // Both the result and its optional list must hold something before size() may be called on the
    // list.
    ASSERT_TRUE(two && two->trusted_proxies);
    EXPECT_EQ(two->trusted_proxies->size(), 2u);
    // A space separates items here just as the comma does above. The first item is valid, so the
    // error quotes only the second, whose prefix of 40 is longer than the 32 bits of an IPv4
    // address.
    const auto bad = read({{"TALLY_TRUSTED_PROXIES", "127.0.0.1 10.0.0.0/40"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().line, "tally: TALLY_TRUSTED_PROXIES has the item \"10.0.0.0/40\", which is no IP address or CIDR block: "
                                "it must list addresses such as 127.0.0.1 or ::1, or blocks such as 10.0.0.0/8, separated by commas");
    EXPECT_EQ(bad.error().exit_status, 2);
}

}  // namespace
}  // namespace tally::shell
