/*
 * Builds the chain member that times the rest of the chain and then logs the request, reading its
 * status, errors and client from the context once the handlers are done.
 */
#include "shell/request_log.hpp"

#include <unistd.h>

#include <chrono>

#include "base/metrics.hpp"
#include "base/write_all.hpp"

#include "shell/log_line.hpp"

namespace tally::shell {
handler make_request_log_layer(bool colour) {
    return [colour](context& c) {
        auto start = std::chrono::steady_clock::now();
        // kept before the chain runs: a handler may not change what is logged
        std::string path = c.request().path;
        const std::string& raw_query = c.request().raw_query;
        // With path "/a" and raw query "x=1" the line shows "/a?x=1".
        if (!raw_query.empty()) path += "?" + raw_query;

        c.next();

        log_entry e;
        e.time = std::chrono::system_clock::now();
        // Measured on the steady clock, which a change of the system time cannot bend; the system
        // clock only dates the line.
        e.latency = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        e.client_address = c.client_address();
        e.method = c.request().method;
        e.status = c.writer().status();
        // A request without counters is still logged.
        if (base::metrics::route_counts* counts = c.counts()) counts->observe(e.status, e.latency);
        e.path = std::move(path);
        for (const attached_error& err : c.errors())
            if (err.kind == error_kind::plain) e.plain_errors.push_back(err.text);
        (void)base::write_all(STDOUT_FILENO, format_log_line(e, colour));  // a closed output drops the line
    };
}

}  // namespace tally::shell
