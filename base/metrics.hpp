#pragma once
// The service's own counts, which the admin listener's /metrics gives in the Prometheus text format
// (version 0.0.4): every metric's name, kind and help text is here, and nowhere else. The counting
// sits where each event happens (http/, store/, shell/), as one call: one relaxed atomic add per
// count, no lock, no allocation, whether or not anybody ever asks for them.
//
// A scrape reads each count on its own, so a request in flight may show in one count and not yet in
// another; a histogram's buckets, its count and its +Inf bucket always agree, since the count is
// their sum. Counts start at zero with the process.
//
// Thread-safe: counting from any thread at any time. Routes are added at start-up, before serving
// (registry::add_route), never while a scrape may run.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tally::base::metrics {

class counter {
public:
    void add(std::uint64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> value_{0};
};

class gauge {
public:
    void add(std::int64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
    void sub(std::int64_t n = 1) noexcept { value_.fetch_sub(n, std::memory_order_relaxed); }
    std::int64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> value_{0};
};

// An upper bound of a histogram's bucket: in the unit that observe() takes, and as the `le` label
// writes it, in the metric's own unit ("0.00025" seconds for 250,000 nanoseconds).
struct bucket_bound {
    std::uint64_t at_most;
    std::string_view text;
};

// Counts of values in buckets with fixed upper bounds, and their sum; the +Inf bucket holds what is
// above the last bound. Kept per bucket (one add for an observation, one for the sum) and made
// cumulative only when written.
class histogram {
public:
    static constexpr std::size_t max_bounds = 24;
    // Requires: at most max_bounds bounds, ascending; `bounds` outlives the histogram.
    constexpr explicit histogram(std::span<const bucket_bound> bounds) : bounds_(bounds) {}

    void observe(std::uint64_t value) noexcept {
        std::size_t i = 0;
        while (i < bounds_.size() && value > bounds_[i].at_most) ++i;
        buckets_[i].add();
        sum_.add(value);
    }

    std::span<const bucket_bound> bounds() const { return bounds_; }
    // how many observations fell in bucket `i` alone (bounds().size() is the +Inf bucket)
    std::uint64_t in_bucket(std::size_t i) const { return buckets_[i].value(); }
    std::uint64_t sum() const { return sum_.value(); }

private:
    std::span<const bucket_bound> bounds_;
    counter buckets_[max_bounds + 1];
    counter sum_;
};

// A request's latency, in nanoseconds: from 100 µs (a listing from memory) to 10 s (a write that
// waited out another process's lock twice).
inline constexpr bucket_bound latency_bounds[] = {
    {100'000, "0.0001"},     {250'000, "0.00025"},   {500'000, "0.0005"},       {1'000'000, "0.001"},
    {2'500'000, "0.0025"},   {5'000'000, "0.005"},   {10'000'000, "0.01"},      {25'000'000, "0.025"},
    {50'000'000, "0.05"},    {100'000'000, "0.1"},   {250'000'000, "0.25"},     {500'000'000, "0.5"},
    {1'000'000'000, "1"},    {2'500'000'000, "2.5"}, {5'000'000'000, "5"},      {10'000'000'000, "10"},
};

// How many writes a batch of the store's writer held: from one to its bound of 256.
inline constexpr bucket_bound batch_size_bounds[] = {
    {1, "1"}, {2, "2"}, {4, "4"}, {8, "8"}, {16, "16"}, {32, "32"}, {64, "64"}, {128, "128"}, {256, "256"},
};

// What one route (or the unknown-route reply) has answered: requests by status, and their latency
// from the request log layer's start to its end.
class route_counts {
public:
    route_counts(std::string method, std::string pattern) : method_(std::move(method)), pattern_(std::move(pattern)) {}
    route_counts(const route_counts&) = delete;
    route_counts& operator=(const route_counts&) = delete;

    void observe(int status, std::chrono::nanoseconds latency) noexcept {
        by_status_[slot_of(status)].add();
        latency_.observe(latency.count() < 0 ? 0 : static_cast<std::uint64_t>(latency.count()));
    }

    const std::string& method() const { return method_; }
    const std::string& pattern() const { return pattern_; }
    // how many requests were answered with `status` (100 to 599)
    std::uint64_t answered(int status) const { return by_status_[slot_of(status)].value(); }
    const histogram& latency() const { return latency_; }

    static constexpr int lowest_status = 100;
    static constexpr int highest_status = 599;

private:
    // a status outside 100..599 (none of the service's) counts in the last slot, as "other"
    static constexpr std::size_t other = highest_status - lowest_status + 1;
    static std::size_t slot_of(int status) noexcept {
        return status < lowest_status || status > highest_status ? other : static_cast<std::size_t>(status - lowest_status);
    }
    friend class registry;

    std::string method_;
    std::string pattern_;
    counter by_status_[other + 1];
    histogram latency_{latency_bounds};
};

// The counts that a scrape reads from the database: nothing where the file cannot say (a table it
// lacks, a mode that has none), and then that metric is left out.
struct stored_counts {
    std::optional<std::int64_t> live_sessions;
    std::optional<std::int64_t> live_api_tokens;
    std::optional<std::int64_t> reminders_sent;
    std::optional<std::int64_t> reminders_failed;
};

// The routes' counts, and the exposition of everything.
class registry {
public:
    // The counts of a route, kept for the life of the registry. Requires: no scrape runs yet.
    route_counts& add_route(std::string method, std::string pattern);
    // Requests that no route took, answered by the unknown-route reply.
    route_counts& unknown_route() { return unknown_; }

    // Every metric in the Prometheus text format, the process-wide ones included, `stored` with them.
    std::string exposition(const stored_counts& stored) const;

private:
    std::deque<route_counts> routes_;  // a deque, so that a count's address stays as routes join
    route_counts unknown_{"", ""};
};

// The registry of the service's routes.
registry& routes();

// Connections: open now (either listener's; a connection that became an event stream counts as a
// stream from then on), and refused since the start because no descriptor was left for them. Made
// before any code runs (constant initialisation), so counting needs no guard.
inline constinit gauge connections_open;
inline constinit gauge event_streams_open;
inline constinit counter connections_refused;

// The store's writer: how many writes each batch (one transaction) held; and writes that failed.
inline constinit histogram write_batch_sizes{batch_size_bounds};
inline constinit counter writes_failed;

// The content type of the exposition.
inline constexpr std::string_view exposition_type = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace tally::base::metrics
