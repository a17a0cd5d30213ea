// The rules for names: what is stored (NFC), what is refused, and which names look alike.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "accounts/names.hpp"
#include "accounts/text_bounds.hpp"

namespace tally::accounts {
namespace {

TEST(Names, StoredComposedOrRefusedWithTheReason) {
    const struct {
        std::string given;
        std::optional<std::string> stored;  // nothing: refused
        std::string why = "";
    } cases[] = {
        {"alice", "alice"},
        {"Zo\u00eb", "Zo\u00eb"},
        {"Zoe\u0308", "Zo\u00eb"},          // a combining diaeresis, composed
        {"Anne Marie", "Anne Marie"},       // white space inside is a name's own
        {"\U0001F600", "\U0001F600"},
        {"", std::nullopt, "must not be empty"},
        {" alice", std::nullopt, "must not start or end with white space"},
        {"alice\t", std::nullopt, "must not start or end with white space"},
        {"alice\u00a0", std::nullopt, "must not start or end with white space"},
        {"\u2003alice", std::nullopt, "must not start or end with white space"},
        {"al\nice", std::nullopt, "must not hold control characters"},
        {"al\u0085ice", std::nullopt, "must not hold control characters"},
        {"al\u200bice", std::nullopt, "must not hold invisible format characters (such as a zero-width space or a change of writing direction)"},
        {"\u202eecila", std::nullopt, "must not hold invisible format characters (such as a zero-width space or a change of writing direction)"},
        {"al\u00adice", std::nullopt, "must not hold invisible format characters (such as a zero-width space or a change of writing direction)"},
        {"caf\xe9", std::nullopt, "must be UTF-8 text"},
        {"\xed\xa0\x80", std::nullopt, "must be UTF-8 text"},  // a surrogate's bytes
    };
    for (const auto& c : cases) {
        const auto got = normalized_name(c.given);
        ASSERT_EQ(got.has_value(), c.stored.has_value()) << c.given;
        if (c.stored) EXPECT_EQ(*got, *c.stored) << c.given;
        else EXPECT_EQ(got.error().why, c.why) << c.given;
    }
}

TEST(Names, ATaskNameIsBoundedInCharactersNotBytes) {
    EXPECT_TRUE(normalized_task_name(std::string(longest_task_name, 'x')).has_value());
    EXPECT_FALSE(normalized_task_name(std::string(longest_task_name + 1, 'x')).has_value());
    std::string accented;
    for (std::size_t i = 0; i < longest_task_name; ++i) accented += "\u00e9";  // 400 bytes, 200 characters
    EXPECT_TRUE(normalized_task_name(accented).has_value());
    EXPECT_EQ(normalized_task_name(std::string(longest_task_name + 1, 'x')).error().why, "may be at most 200 characters long");
    // counted after composing: 200 letters with their accents combining are 200 characters stored
    std::string combining;
    for (std::size_t i = 0; i < longest_task_name; ++i) combining += "e\u0301";
    EXPECT_TRUE(normalized_task_name(combining).has_value());
}

TEST(Names, LookAlikesOnceCaseAndConfusablesAreFolded) {
    const struct {
        std::string a, b;
        bool alike;
    } cases[] = {
        {"alice", "alice", true},
        {"alice", "Alice", true},
        {"alice", "ALICE", true},
        {"alice", "\u0430lice", true},   // a Cyrillic а
        {"alice", "aIice", true},        // a capital I for the l
        {"paypal", "paypa1", true},      // a one for the l
        {"bob", "b\u043eb", true},       // a Cyrillic о
        {"Stra\u00dfe", "STRASSE", true},  // ß folds to ss
        {"alice", "alicia", false},
        {"bob", "rob", false},
        {"ann", "anne", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looks_alike(look_alike_keys_of(c.a), look_alike_keys_of(c.b)), c.alike) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace tally::accounts
