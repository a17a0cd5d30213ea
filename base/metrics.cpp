/*
 * Renders the counts as one text, built from top to bottom in a single string. family() writes a
 * metric's two header lines and sample() each line below them. The exposition walks the routes
 * once per metric, not once in all, so that a metric's samples stay together under its header.
 * Values are read atomically, but the list of routes has no lock, so it must be complete before
 * the first scrape.
 */
#include "base/metrics.hpp"

#include <functional>
#include <vector>

namespace tally::base::metrics {
namespace {

// A label value as the text format writes it: backslash, double quote and line feed escaped.
std::string label_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    // One pass over the input, so a backslash added in front of a quote is not escaped again.
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Nanoseconds as seconds, exactly: 1500000 is "0.0015".
std::string seconds_text(std::uint64_t nanoseconds) {
    // Integer arithmetic throughout, so no digit is lost to floating-point rounding.
    std::string out = std::to_string(nanoseconds / 1'000'000'000);
    std::uint64_t fraction = nanoseconds % 1'000'000'000;
    if (fraction == 0) return out;
    std::string digits = std::to_string(fraction);
    // Restores the leading zeros that to_string drops: 1500000 has seven digits, becomes
    // "001500000", and loses its trailing zeros to give "0015". A remainder has at most nine
    // digits, so the subtraction cannot wrap; it is not zero here, so the trimming stops at a
    // digit.
    digits.insert(0, 9 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    return out + "." + digits;
}

// `help` goes out unescaped, so it must hold no line feed or backslash.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// `labels` comes ready-made as name="value" pairs joined by commas, with values already escaped
// and no braces.
void sample(std::string& out, std::string_view name, std::string_view labels, std::string_view value) {
    out += name;
    if (!labels.empty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    out += value;
    out += '\n';
}

// The samples of one histogram: its cumulative buckets, its sum (written by `sum_text`) and count.
void histogram_samples(std::string& out, std::string_view name, const std::string& labels, const histogram& h,
                       const std::function<std::string(std::uint64_t)>& sum_text) {
    const std::string comma = labels.empty() ? "" : labels + ",";
    std::uint64_t below = 0;
    for (std::size_t i = 0; i < h.bounds().size(); ++i) {
        // Running total, as the format wants cumulative buckets: 3, 2 and 0 observations are
        // written as 3, 5 and 5.
        below += h.in_bucket(i);
        sample(out, std::string(name) + "_bucket", comma + "le=\"" + std::string(h.bounds()[i].text) + "\"", std::to_string(below));
    }
    // The slot past the last bound completes the total, which then serves as the count too. The
    // sum is a separate read, so it may include an observation that the buckets missed.
    below += h.in_bucket(h.bounds().size());
    sample(out, std::string(name) + "_bucket", comma + "le=\"+Inf\"", std::to_string(below));
    sample(out, std::string(name) + "_sum", labels, sum_text(h.sum()));
    sample(out, std::string(name) + "_count", labels, std::to_string(below));
}

// An empty pattern marks the unknown route, so a real route needs a non-empty one.
std::string route_labels(const route_counts& r) {
    // the unknown-route reply answers any method on any path that no route takes
    if (r.pattern().empty()) return "method=\"any\",route=\"unknown\"";
    return "method=\"" + label_value(r.method()) + "\",route=\"" + label_value(r.pattern()) + "\"";
}

void stored_gauge(std::string& out, std::string_view name, std::string_view type, std::string_view help,
                  const std::optional<std::int64_t>& value) {
    // An absent value drops the header as well; a stored zero is still written.
    if (!value) return;
    family(out, name, type, help);
    sample(out, name, "", std::to_string(*value));
}

}  // namespace

// Add each method and pattern once: two entries with equal labels would write the same series
// twice.
route_counts& registry::add_route(std::string method, std::string pattern) {
    return routes_.emplace_back(std::move(method), std::move(pattern));
}

std::string registry::exposition(const stored_counts& stored) const {
    std::string out;
    // Pointers, because route_counts cannot be copied.
    std::vector<const route_counts*> all;
    for (const route_counts& r : routes_) all.push_back(&r);
    all.push_back(&unknown_);

    family(out, "tally_http_requests_total", "counter",
           "Requests answered, by route (its method and path pattern; route \"unknown\": the reply to a path that no "
           "route takes) and status code.");
    for (const route_counts* r : all) {
        const std::string labels = route_labels(*r);
        // Only statuses that occurred get a line, which spares up to 500 zero samples per route.
        for (int status = route_counts::lowest_status; status <= route_counts::highest_status; ++status)
            if (const std::uint64_t n = r->answered(status))
                sample(out, "tally_http_requests_total", labels + ",code=\"" + std::to_string(status) + "\"", std::to_string(n));
        // Read by slot, since no status within the bounds maps to it.
        if (const std::uint64_t n = r->by_status_[route_counts::other].value())
            sample(out, "tally_http_requests_total", labels + ",code=\"other\"", std::to_string(n));
    }

    family(out, "tally_http_request_duration_seconds", "histogram",
           "Time from the start of a request's handling, its head read, to its reply written, by route.");
    // Unlike the statuses, a route without requests still gets its full histogram: 16 bounds,
    // +Inf, sum and count make 19 lines.
    for (const route_counts* r : all)
        histogram_samples(out, "tally_http_request_duration_seconds", route_labels(*r), r->latency(), seconds_text);

    family(out, "tally_http_connections_open", "gauge",
           "Connections open now, on either listener, idle ones included, event streams apart.");
    sample(out, "tally_http_connections_open", "", std::to_string(connections_open.value()));
    family(out, "tally_http_event_streams_open", "gauge", "Event streams (GET /events) open now.");
    sample(out, "tally_http_event_streams_open", "", std::to_string(event_streams_open.value()));
    family(out, "tally_http_connections_refused_total", "counter",
           "Connections closed at once because no file descriptor was left for them.");
    sample(out, "tally_http_connections_refused_total", "", std::to_string(connections_refused.value()));

    family(out, "tally_store_write_batch_size", "histogram",
           "Writes per batch of the store's writer (one transaction each); its count is the batches committed or tried.");
    // The sum is a number of writes, so it is printed as it stands, not as seconds. A batch of 3
    // first shows under le="4".
    histogram_samples(out, "tally_store_write_batch_size", "", write_batch_sizes,
                      [](std::uint64_t n) { return std::to_string(n); });
    family(out, "tally_store_writes_failed_total", "counter",
           "Writes that failed in the store's writer; one that its check refused has not failed.");
    sample(out, "tally_store_writes_failed_total", "", std::to_string(writes_failed.value()));

    stored_gauge(out, "tally_sessions", "gauge", "Sessions live now (logins that hold, TALLY_SESSIONS=on).",
                 stored.live_sessions);
    stored_gauge(out, "tally_api_tokens", "gauge", "API tokens neither revoked nor expired.", stored.live_api_tokens);
    stored_gauge(out, "tally_reminders_sent_total", "counter", "Reminders that tally-admin remind delivered, as it recorded them.",
                 stored.reminders_sent);
    stored_gauge(out, "tally_reminders_failed_total", "counter",
                 "Reminders that tally-admin remind could not deliver (after its second try), as it recorded them.",
                 stored.reminders_failed);
    return out;
}

// The first call creates the registry; initialisation of a local static is thread-safe, so first
// calls may race.
registry& routes() {
    // never destroyed: connections may still be counted while the process exits
    static registry* const the_routes = new registry;
    return *the_routes;
}

}  // namespace tally::base::metrics
