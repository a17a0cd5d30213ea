// The devices that logged in, on a real database file: where a device token stands for a name; a
// known token kept, any other replaced by a fresh one; its record joining the session's write; and
// the table kept small (400 days, 32 devices a user).

#include "accounts/device_store.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "accounts/session_store.hpp"
#include "accounts/session_token.hpp"
#include "tests/support/service.hpp"

namespace tally::accounts {
namespace {

using tally::testing::run_sql;

constexpr std::int64_t t0 = 1'800'000'000;
constexpr std::int64_t day = 24 * 60 * 60;

class DeviceStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        run_sql(db_file, tally::testing::shipped_schema());
        run_sql(db_file, "INSERT INTO users VALUES (1, 'ann', 'pw', 'admin'); INSERT INTO users VALUES (2, 'bob', 'pw', 'member');");
    }
    device_standing standing(const std::optional<std::string>& token, std::string_view name) {
        auto s = devices.standing_of(token ? std::optional<std::string_view>(*token) : std::nullopt, name);
        EXPECT_TRUE(s) << s.error().text;
        return s ? *s : device_standing::unknown;
    }
    // A login as uid at now, from the device of `token`, recorded with its session: the token it keeps.
    std::string log_in(std::int64_t uid, std::int64_t now, const std::optional<std::string>& token, std::string_view name) {
        const device_standing s = standing(token, name);
        device_login login = device_store::remember(token ? std::optional<std::string_view>(*token) : std::nullopt, s, uid, now);
        EXPECT_TRUE(sessions.start(uid, now, std::nullopt, std::move(login.steps)));
        return login.token;
    }
    std::int64_t count(const std::string& where = "1") {
        std::int64_t n = -1;
        auto counted = db.query("SELECT count(*) FROM devices WHERE " + where);
        EXPECT_TRUE(counted && counted->next() && counted->read_into(n));
        return n;
    }

    tally::testing::temp_dir dir;
    std::filesystem::path db_file = dir.path() / "data.db";
    store::db_handle db{"sqlite3", db_file.string()};
    session_store sessions{db};
    device_store devices{db};
};

TEST_F(DeviceStore, ADeviceIsKnownForTheNamesItLoggedInAs) {
    EXPECT_EQ(standing(std::nullopt, "ann"), device_standing::unknown);
    EXPECT_EQ(standing("not a token", "ann"), device_standing::unknown);
    EXPECT_EQ(standing(new_session_token(), "ann"), device_standing::unknown) << "a token that names no device";

    const std::string phone = log_in(1, t0, std::nullopt, "ann");
    EXPECT_TRUE(session_token_well_formed(phone));
    EXPECT_EQ(standing(phone, "ann"), device_standing::known_for_name);
    EXPECT_EQ(standing(phone, "bob"), device_standing::known);
    EXPECT_EQ(standing(phone, "Ann"), device_standing::known) << "names compare as the login compares them";
    // the file keeps the token's digest only
    EXPECT_EQ(count("id = '" + phone + "'"), 0);
    EXPECT_EQ(count("id = '" + *session_token_digest(phone) + "'"), 1);

    // a known token is kept, and now names bob too
    EXPECT_EQ(log_in(2, t0 + 60, phone, "bob"), phone);
    EXPECT_EQ(standing(phone, "bob"), device_standing::known_for_name);
    EXPECT_EQ(count(), 2);
    // one that names no device is replaced: no one hands a browser a token of their choosing
    const std::string chosen = new_session_token();
    const std::string given = log_in(2, t0 + 120, chosen, "bob");
    EXPECT_NE(given, chosen);
    EXPECT_EQ(standing(chosen, "bob"), device_standing::unknown);
    EXPECT_EQ(standing(given, "bob"), device_standing::known_for_name);
}

TEST_F(DeviceStore, DevicesUnusedFor400DaysAndBeyond32AUserAreForgotten) {
    const std::string old = log_in(1, t0, std::nullopt, "ann");
    std::string kept;
    for (int i = 0; i < 40; ++i) kept = log_in(2, t0 + day + i, std::nullopt, "bob");
    EXPECT_EQ(count("uid = 2"), devices_per_user);
    EXPECT_EQ(standing(kept, "bob"), device_standing::known_for_name) << "the latest are kept";
    EXPECT_EQ(standing(old, "ann"), device_standing::known_for_name);
    log_in(2, t0 + device_lifetime + 1, kept, "bob");
    EXPECT_EQ(standing(old, "ann"), device_standing::unknown) << "400 days after its last login";
    EXPECT_EQ(count("uid = 1"), 0);
}

}  // namespace
}  // namespace tally::accounts
