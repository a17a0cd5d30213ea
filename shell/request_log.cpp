#include "shell/request_log.hpp"

#include <unistd.h>

#include <chrono>

#include "shell/log_line.hpp"

namespace tally::shell {
namespace {

void write_line(std::string_view line) {
    // one write(2) for the whole line; a short write on a pipe or terminal is finished off
    while (!line.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
        if (n <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

handler make_request_log_layer(bool colour) {
    return [colour](context& c) {
        auto start = std::chrono::steady_clock::now();
        // kept before the chain runs: a handler may not change what is logged
        std::string path = c.request().path;
        const std::string& raw_query = c.request().raw_query;
        if (!raw_query.empty()) path += "?" + raw_query;

        c.next();

        log_entry e;
        e.time = std::chrono::system_clock::now();
        e.latency = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        e.client_address = c.client_address();
        e.method = c.request().method;
        e.status = c.writer().status();
        e.path = std::move(path);
        for (const attached_error& err : c.errors())
            if (err.kind == error_kind::plain) e.plain_errors.push_back(err.text);
        write_line(format_log_line(e, colour));
    };
}

}  // namespace tally::shell
