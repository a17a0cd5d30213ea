// The counts of /metrics and their exposition: the exact text of a small registry (cumulative
// buckets, sums in seconds written exactly, escaped labels, statuses in order, the unknown route),
// and the counts that the database gives left out where it gives none.

#include "base/metrics.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tally::base::metrics {
namespace {

using namespace std::chrono_literals;

// the lines of `text` that start with `prefix`
std::string lines_of(const std::string& text, std::string_view prefix) {
    // Each match is copied with a line feed, even a last line that had none: from "a 1\nb 2" the
    // prefix "b" gives "b 2\n". Matching is by prefix only, so a metric's name also picks up
    // longer names that begin with it, but not its help and type lines, which begin with "#".
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // Without a further line feed, end is npos and the length is huge; substr cuts it to what
        // remains, and the assignment to at below then ends the loop.
        const std::string_view line = std::string_view(text).substr(at, end - at);
        if (line.starts_with(prefix)) out += std::string(line) + "\n";
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

TEST(Metrics, RequestsByRouteAndStatusWithTheirLatency) {
    registry r;
    // This reference is used after another route has been added, so add_route must leave the
    // counts it has already handed out where they are.
    route_counts& tasks = r.add_route("GET", "/getTasks");
    route_counts& odd = r.add_route("GET", "/a\"b\\c");
    tasks.observe(200, 80us);       // in the first bucket
    tasks.observe(200, 100us);      // a bound is in its own bucket
    tasks.observe(404, 1500us);
    tasks.observe(200, 20s);        // past the last bound: +Inf only
    odd.observe(999, 1ns);          // a status no reply has
    r.unknown_route().observe(404, 3ms);
    const std::string text = r.exposition({});

    // Routes come in the order they were added and the unknown one last, although it was counted
    // after the others only by chance of this test. Statuses are ascending within a route, and 999
    // is gathered under "other". A quote and a backslash in a label each get a backslash, so the
    // route reads /a\"b\\c in the text itself.
    EXPECT_EQ(lines_of(text, "tally_http_requests_total"),
              "tally_http_requests_total{method=\"GET\",route=\"/getTasks\",code=\"200\"} 3\n"
              "tally_http_requests_total{method=\"GET\",route=\"/getTasks\",code=\"404\"} 1\n"
              "tally_http_requests_total{method=\"GET\",route=\"/a\\\"b\\\\c\",code=\"other\"} 1\n"
              "tally_http_requests_total{method=\"any\",route=\"unknown\",code=\"404\"} 1\n");
    // The prefix leaves the label set open, so it selects every bucket of this one route. Buckets
    // are cumulative: 80 µs and 100 µs give 2 from the first bound on, 1.5 ms raises that to 3 at
    // 0.0025, and the 20 s request appears only in +Inf, making 4.
    EXPECT_EQ(lines_of(text, "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\""),
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"0.0001\"} 2\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"0.00025\"} 2\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"0.0005\"} 2\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"0.001\"} 2\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"0.0025\"} 3\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"0.005\"} 3\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"0.01\"} 3\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"0.025\"} 3\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"0.05\"} 3\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"0.1\"} 3\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"0.25\"} 3\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"0.5\"} 3\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"1\"} 3\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"2.5\"} 3\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"5\"} 3\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"10\"} 3\n"
              "tally_http_request_duration_seconds_bucket{method=\"GET\",route=\"/getTasks\",le=\"+Inf\"} 4\n");
    // the sum in seconds, exactly: 80 µs + 100 µs + 1.5 ms + 20 s
    EXPECT_EQ(lines_of(text, "tally_http_request_duration_seconds_sum"),
              "tally_http_request_duration_seconds_sum{method=\"GET\",route=\"/getTasks\"} 20.00168\n"
              "tally_http_request_duration_seconds_sum{method=\"GET\",route=\"/a\\\"b\\\\c\"} 0.000000001\n"
              "tally_http_request_duration_seconds_sum{method=\"any\",route=\"unknown\"} 0.003\n");
    // The count must equal the +Inf bucket and the sum over the statuses: for /getTasks that is 4,
    // from three replies with 200 and one with 404.
    EXPECT_EQ(lines_of(text, "tally_http_request_duration_seconds_count"),
              "tally_http_request_duration_seconds_count{method=\"GET\",route=\"/getTasks\"} 4\n"
              "tally_http_request_duration_seconds_count{method=\"GET\",route=\"/a\\\"b\\\\c\"} 1\n"
              "tally_http_request_duration_seconds_count{method=\"any\",route=\"unknown\"} 1\n");
}

// Each family once, with its help and type before its samples; the database's counts only where
// the database gave them.
TEST(Metrics, EveryFamilyHasItsHelpAndTypeAndStoredCountsOnlyWhenKnown) {
    // No route is added and nothing is observed, yet the families below must still be announced.
    registry r;
    const std::string without = r.exposition({});
    // The list is exact and ordered, so a new family has to be entered here too. The sessions,
    // tokens and reminders families are absent because the empty argument gives no value for them.
    EXPECT_EQ(lines_of(without, "# TYPE"),
              "# TYPE tally_http_requests_total counter\n"
              "# TYPE tally_http_request_duration_seconds histogram\n"
              "# TYPE tally_http_connections_open gauge\n"
              "# TYPE tally_http_event_streams_open gauge\n"
              "# TYPE tally_http_connections_refused_total counter\n"
              "# TYPE tally_store_write_batch_size histogram\n"
              "# TYPE tally_store_writes_failed_total counter\n");
    // each TYPE right after the HELP of the same name
    for (std::size_t at = without.find("# TYPE "); at != std::string::npos; at = without.find("# TYPE ", at + 1)) {
        // "# TYPE " is 7 characters long, so the name runs from at + 7 to the next space: "# TYPE
        // tally_http_requests_total counter" gives "tally_http_requests_total".
        const std::string name = without.substr(at + 7, without.find(' ', at + 7) - at - 7);
        // Searches backwards from the TYPE line, so it finds the nearest HELP line before it.
        const std::size_t help = without.rfind("# HELP ", at);
        ASSERT_NE(help, std::string::npos) << name;
        // The length is 7 for "# HELP ", the name, and 1 for the space after it. Including that
        // space keeps a longer name with the same beginning from passing.
        EXPECT_EQ(without.substr(help, 8 + name.size()), "# HELP " + name + " ") << name;
        // The line feed that ends the HELP line must stand directly before the TYPE line, so the
        // help is a single line with nothing in between.
        EXPECT_EQ(without.find('\n', help) + 1, at) << name;
    }

    // Zero tokens is a known value and must be written as 0; only a value that was not given
    // leaves its family out.
    const std::string with = r.exposition({.live_sessions = 3, .live_api_tokens = 0, .reminders_sent = 12, .reminders_failed = 1});
    EXPECT_EQ(lines_of(with, "tally_sessions") + lines_of(with, "tally_api_tokens") + lines_of(with, "tally_reminders"),
              "tally_sessions 3\ntally_api_tokens 0\ntally_reminders_sent_total 12\ntally_reminders_failed_total 1\n");
    EXPECT_EQ(lines_of(with, "# TYPE tally_reminders"),
              "# TYPE tally_reminders_sent_total counter\n# TYPE tally_reminders_failed_total counter\n");
    // Known reminder counts must not bring the other families with them: each value left empty is
    // omitted on its own.
    const std::string some = r.exposition({.live_sessions = std::nullopt, .live_api_tokens = std::nullopt, .reminders_sent = 2, .reminders_failed = 0});
    EXPECT_EQ(lines_of(some, "tally_sessions") + lines_of(some, "tally_api_tokens"), "");
}

// Counting from many threads loses nothing.
TEST(Metrics, CountsFromManyThreadsAddUp) {
    registry r;
    // All the threads below count on this one route and on the one histogram, with no lock in the
    // test, so both must accept observe from several threads at once.
    route_counts& route = r.add_route("POST", "/completeTask");
    histogram batches{batch_size_bounds};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10'000; ++i) {
                route.observe(200, 1ms);
                // Gives the values 0 to 299 in turn, so that the bounded buckets and the one past
                // the last bound are all contended for.
                batches.observe(static_cast<std::uint64_t>(i % 300));
            }
        });
    // The totals are final, and safe to compare, only after every thread has been joined.
    for (std::thread& t : threads) t.join();
    // 8 threads of 10,000 requests each; a lost update would make the number smaller.
    EXPECT_EQ(route.answered(200), 80'000u);
    std::uint64_t in_all = 0;
    // The index goes up to and including bounds().size(), because there is one more bucket than
    // there are bounds. in_bucket gives a bucket's own count, not the cumulative one of the
    // exposition, so adding them up counts each value once.
    for (std::size_t i = 0; i <= batches.bounds().size(); ++i) in_all += batches.in_bucket(i);
    EXPECT_EQ(in_all, 80'000u);
    // i % 300 from 257 to 299 lands past the last bound: 43 values in each of 33 whole rounds of 300
    EXPECT_EQ(batches.in_bucket(batches.bounds().size()), 8u * 33 * 43);
}

}  // namespace
}  // namespace tally::base::metrics
