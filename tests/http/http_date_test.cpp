/*
 * Checks the conversion between points in time and the date text of HTTP headers, in both
 * directions, and the cache that keeps the text of the current second. The helper builds the
 * expected seconds from calendar fields, so the tables can set a literal text against a computed
 * time. Formatting yields one form, while parsing takes three and answers with an empty optional
 * for anything else. The cache tests follow a counter of formatting runs through calls that depend
 * on each other's order, then let several threads ask at once.
 */
#include "http/http_date.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tally::http {
namespace {

using namespace std::chrono;

// Builds a UTC second from calendar fields through sys_days, with no time zone involved. Nothing
// here checks the fields, so callers pass only dates that exist.
sys_seconds at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

TEST(HttpDate, FormatsImfFixdate) {
    const struct {
        system_clock::time_point t;
        std::string_view want;
    } cases[] = {
        {at(1994, 11, 6, 8, 49, 37), "Sun, 06 Nov 1994 08:49:37 GMT"},
        {at(1970, 1, 1, 0, 0, 0), "Thu, 01 Jan 1970 00:00:00 GMT"},
        {at(2000, 2, 29, 23, 59, 59), "Tue, 29 Feb 2000 23:59:59 GMT"},
        {at(2038, 1, 19, 3, 14, 8), "Tue, 19 Jan 2038 03:14:08 GMT"},
        {at(2024, 12, 31, 12, 0, 0) + milliseconds{999}, "Tue, 31 Dec 2024 12:00:00 GMT"},  // fractions cut
        {at(1969, 12, 31, 23, 59, 59), "Wed, 31 Dec 1969 23:59:59 GMT"},
    };
    // Two rows fix the rounding: 999 ms past noon still prints 12:00:00, and the second before the
    // epoch, a count of -1, prints as the last one of 1969.
    for (const auto& c : cases) EXPECT_EQ(format_http_date(c.t), c.want);
}

TEST(HttpDate, ParsesTheThreeForms) {
    const auto want = at(1994, 11, 6, 8, 49, 37);
    // All three spellings name the same instant. The middle one has only the year 94, which is
    // read as 1994 because 2094 is more than 50 years ahead.
    for (std::string_view text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                                  "Sun Nov  6 08:49:37 1994"}) {
        auto got = parse_http_date(text);
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(*got, want) << text;
    }
    // A two-digit day takes the place of the padding space in the asctime form. Comparing the
    // optional with a value also covers failure, since an empty result equals no time.
    EXPECT_EQ(parse_http_date("Sun Nov 16 08:49:37 1994"), at(1994, 11, 16, 8, 49, 37));
    EXPECT_EQ(parse_http_date("Thu, 29 Feb 2024 00:00:00 GMT"), at(2024, 2, 29, 0, 0, 0));
    // a two-digit year more than 50 years ahead is in the past century
    EXPECT_EQ(parse_http_date("Friday, 01-Jan-10 00:00:00 GMT"), at(2010, 1, 1, 0, 0, 0));
    // The last and the first second that a four-digit year can name; year 0 exists in the calendar
    // of std::chrono.
    EXPECT_EQ(parse_http_date("Fri, 31 Dec 9999 23:59:59 GMT"), at(9999, 12, 31, 23, 59, 59));
    EXPECT_EQ(parse_http_date("Fri Dec 31 23:59:59 9999"), at(9999, 12, 31, 23, 59, 59));
    EXPECT_EQ(parse_http_date("Sat, 01 Jan 0000 00:00:00 GMT"), at(0, 1, 1, 0, 0, 0));
}

TEST(HttpDate, RoundTripsWhatItFormats) {
    // the four-digit years outside what a nanosecond clock holds (1678 to 2262) included
    for (auto t : {at(1999, 12, 31, 23, 59, 59), at(2026, 3, 15, 7, 5, 3), at(9999, 12, 31, 23, 59, 59),
                   at(2262, 4, 12, 0, 0, 0), at(1677, 9, 21, 0, 0, 0), at(1000, 1, 1, 0, 0, 0), at(0, 1, 1, 0, 0, 0)}) {
        // The times stay in whole seconds here; converted to a nanosecond clock in 64 bits, the
        // years outside the range above would overflow.
        EXPECT_EQ(parse_http_date(format_http_date(t)), t);
    }
    EXPECT_EQ(format_http_date(at(9999, 12, 31, 23, 59, 59)), "Fri, 31 Dec 9999 23:59:59 GMT");
    EXPECT_EQ(format_http_date(at(0, 1, 1, 0, 0, 0)), "Sat, 01 Jan 0000 00:00:00 GMT");
}

TEST(HttpDate, RefusesWhatIsNoDate) {
    // Parsing is strict about letter case, digit counts, padding and the ends of the text, so a
    // near miss is refused and not repaired.
    for (std::string_view text : {
             "",
             "Sun, 06 Nov 1994 08:49:37 UTC",     // only GMT
             "Sun, 6 Nov 1994 08:49:37 GMT",      // two-digit day in IMF-fixdate
             "sun, 06 Nov 1994 08:49:37 GMT",     // names are case-sensitive
             "Sun, 06 Nov 1994 08:49:37 GMT ",    // trailing bytes
             " Sun, 06 Nov 1994 08:49:37 GMT",    // leading bytes
             "Sun, 30 Feb 1994 08:49:37 GMT",     // no such day
             "Sun, 06 Nov 1994 24:00:00 GMT",     // no such hour
             "Sun, 06 Nov 1994 08:60:00 GMT",     // no such minute
             "Sun, 06 Foo 1994 08:49:37 GMT",
             "Sun, 06 Nov 94 08:49:37 GMT",       // two-digit year in IMF-fixdate
             "Sunday, 06-Nov-1994 08:49:37 GMT",  // four-digit year in RFC 850
             "Sun Nov 06 08:49:37 1994 GMT",
             "Sun Nov 6 08:49:37 1994",           // asctime pads the day with a space
             "1994-11-06T08:49:37Z",
         }) {
        EXPECT_FALSE(parse_http_date(text)) << text;
    }
}

TEST(DateCache, FormatsOnlyWhenTheSecondChanges) {
    date_cache cache;
    const auto t = at(2026, 12, 21, 4, 5, 6);
    const struct {
        sys_seconds second;
        std::string_view want;
        // The count is cumulative, so the rows have to run in this order on one cache: a repeated
        // second leaves it alone, and any change of second, forwards or back, adds one.
        std::uint64_t formats;  // after this call
    } calls[] = {
        {t, "Mon, 21 Dec 2026 04:05:06 GMT", 1},
        {t, "Mon, 21 Dec 2026 04:05:06 GMT", 1},
        {t + seconds{1}, "Mon, 21 Dec 2026 04:05:07 GMT", 2},
        {t + seconds{1}, "Mon, 21 Dec 2026 04:05:07 GMT", 2},
        // a clock set back gets its own second's text, not the newer one kept
        {t, "Mon, 21 Dec 2026 04:05:06 GMT", 3},
    };
    for (const auto& c : calls) {
        EXPECT_EQ(cache.text_at(c.second), c.want);
        EXPECT_EQ(cache.formats(), c.formats) << c.want;
    }
}

TEST(DateCache, ManyThreadsShareOneTextASecond) {
    date_cache cache;
    const auto t = at(2030, 1, 2, 3, 4, 5);
    for (const auto& [second, want] : {std::pair{t, "Wed, 02 Jan 2030 03:04:05 GMT"},
                                       std::pair{t + seconds{1}, "Wed, 02 Jan 2030 03:04:06 GMT"}}) {
        std::vector<std::thread> threads;
        // Each thread counts in its own slot, so the counters need no lock; they are read only
        // after the joins. The index is captured by value because the loop goes on changing it.
        std::vector<int> wrong(8, 0);
        for (std::size_t i = 0; i < wrong.size(); ++i) {
            threads.emplace_back([&, i] {
                for (int n = 0; n < 1000; ++n) wrong[i] += cache.text_at(second) != want;
            });
        }
        // Joining before the next second begins keeps the two seconds from mixing. Interleaved,
        // they could push the cached text back and forth and raise the count past two.
        for (auto& th : threads) th.join();
        for (int w : wrong) EXPECT_EQ(w, 0) << want;
    }
    // Sixteen thousand calls, eight threads times 1000 for each of two seconds, may format only
    // twice, so threads that meet a new second together must share one run.
    EXPECT_EQ(cache.formats(), 2u);
}

TEST(DateCache, TheReplyDateIsNow) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (std::size_t i = 0; i < wrong.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 200; ++n) {
                // The text holds whole seconds, so the bounds are floored too. If the clock passes
                // from 10.9 to 11.1 during the call, the bounds are 10 and 11 and either answer is
                // right.
                const auto before = floor<seconds>(system_clock::now());
                const auto got = parse_http_date(http_date_now());
                const auto after = floor<seconds>(system_clock::now());
                if (!got || *got < before || *got > after) ++wrong[i];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace tally::http
