// TALLY_CLIENT_LIMITS's values: which limits each changes, and why a bad one stops the start.

#include <gtest/gtest.h>

#include "shell/client_limits_setting.hpp"

namespace tally::shell {
namespace {

using std::chrono::milliseconds;

TEST(ClientLimitsSetting, UnsetOrEmptyIsTheDefaults) {
    // The null pointer stands for an unset variable. The cast gives both elements one type; a bare
    // nullptr beside a string literal would leave the list's type undeducible.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        auto limits = client_limits_from("TALLY_CLIENT_LIMITS", value);
        ASSERT_TRUE(limits);
        EXPECT_EQ(limits->head, milliseconds(60000));
        EXPECT_EQ(limits->body_pause, milliseconds(60000));
        EXPECT_EQ(limits->send_stall, milliseconds(60000));
        EXPECT_EQ(limits->idle, milliseconds(75000));
        EXPECT_EQ(limits->head_bytes, 64u * 1024 * 1024);
    }
}

// Limits that are not named keep their defaults, here body_pause and send_stall at 60000 ms. Units
// are converted on the way in: 2min becomes 120000 ms and 3KiB becomes 3 * 1024 = 3072 bytes.
TEST(ClientLimitsSetting, EachNameChangesItsLimitAlone) {
    auto limits = client_limits_from("TALLY_CLIENT_LIMITS", "head=250ms,idle=2min,heads=3KiB");
    // The streamed error() is evaluated only when the assertion fails, so it is not read from a
    // successful result.
    ASSERT_TRUE(limits) << limits.error();
    EXPECT_EQ(limits->head, milliseconds(250));
    EXPECT_EQ(limits->body_pause, milliseconds(60000));
    EXPECT_EQ(limits->send_stall, milliseconds(60000));
    EXPECT_EQ(limits->idle, milliseconds(120000));
    EXPECT_EQ(limits->head_bytes, 3072u);

    limits = client_limits_from("TALLY_CLIENT_LIMITS", "body=1s,send=5s,heads=7B,heads=2MiB");  // the last of a name counts
    ASSERT_TRUE(limits) << limits.error();
    EXPECT_EQ(limits->body_pause, milliseconds(1000));
    EXPECT_EQ(limits->send_stall, milliseconds(5000));
    EXPECT_EQ(limits->head_bytes, 2u * 1024 * 1024);
}

// One bad item fails the whole value. Items are taken exactly as written: a trailing comma leaves
// an empty item, and a leading blank becomes part of the name. A day is 1440 minutes, so 1441min
// is just over the top; "h" is not among the units, and the twenty nines exceed what 64 bits can
// hold.
TEST(ClientLimitsSetting, BadValuesStopTheStartSayingWhy) {
    const struct {
        const char* value;
        const char* why;
    } cases[] = {
        {"head", "\"head\" is no NAME=VALUE"},
        {"head=10s,", "\"\" is no NAME=VALUE"},
        {"header=10s", "\"header\" is no limit (head, body, send, idle, heads)"},
        {"head=10", "head must be a duration above zero and at most a day with ms, s or min, as in 60s"},
        {"head=0s", "head must be a duration above zero and at most a day with ms, s or min, as in 60s"},
        {"idle=-5s", "idle must be a duration above zero and at most a day with ms, s or min, as in 60s"},
        {"send=1.5s", "send must be a duration above zero and at most a day with ms, s or min, as in 60s"},
        {"body=25h", "body must be a duration above zero and at most a day with ms, s or min, as in 60s"},
        {"body=1441min", "body must be a duration above zero and at most a day with ms, s or min, as in 60s"},
        {"heads=64MB", "heads must be a number of bytes above zero with B, KiB or MiB, as in 64MiB"},
        {"heads=0MiB", "heads must be a number of bytes above zero with B, KiB or MiB, as in 64MiB"},
        {"heads=99999999999999999999B", "heads must be a number of bytes above zero with B, KiB or MiB, as in 64MiB"},
        {" head=10s", "\" head\" is no limit (head, body, send, idle, heads)"},
    };
    for (const auto& c : cases) {
        auto limits = client_limits_from("TALLY_CLIENT_LIMITS", c.value);
        ASSERT_FALSE(limits) << c.value;
        // The full text is compared, as it has to name the variable, quote the value and give the
        // reason by itself.
        EXPECT_EQ(limits.error(), "tally: TALLY_CLIENT_LIMITS has the value \"" + std::string(c.value) +
                                      "\", which is no list of limits: " + c.why);
    }
}

}  // namespace
}  // namespace tally::shell
