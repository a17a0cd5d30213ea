/*
 * Builds the log text from a gathered entry: one line of padded columns, then a line for each
 * plain error. The status and method colours open before the blank ahead of the value and close
 * after the blank behind it, so the band covers the padding too.
 */
#include "shell/log_line.hpp"

#include <cstdio>
#include <string_view>

#include "base/local_time.hpp"
#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "shell/colours.hpp"
#include "shell/latency_text.hpp"

namespace tally::shell {
namespace {

// Counting bytes would misalign the latency column: "15.3µs" has 7 bytes but 6 characters, so
// width 13 needs 7 blanks.
void pad_left(std::string& out, std::string_view s, std::size_t width) {
    const std::size_t n = base::utf8_length(s);
    if (n < width) out.append(width - n, ' ');
    out += s;
}

void pad_right(std::string& out, std::string_view s, std::size_t width) {
    const std::size_t n = base::utf8_length(s);
    out += s;
    if (n < width) out.append(width - n, ' ');
}

}  // namespace

std::string log_time_stamp(std::chrono::system_clock::time_point t) { return base::local_date_time(t, " - "); }

std::string format_log_line(const log_entry& e, bool colour) {
    // Longer times are cut, not rounded: 75.9 s becomes 75 s and shows as "1m15s". Exactly one
    // minute is left alone.
    auto latency = e.latency;
    // a request that ran for minutes is not worth nanoseconds of precision in the log
    if (latency > std::chrono::minutes(1)) latency = std::chrono::duration_cast<std::chrono::seconds>(latency);

    const std::string_view sc = colour ? status_colour(e.status) : "";
    const std::string_view mc = colour ? method_colour(e.method) : "";
    const std::string_view rc = colour ? reset_colour : "";

    std::string line;
    // Only a starting size; error lines may make the string grow.
    line.reserve(128 + e.path.size());
    line += "[TALLY] ";
    line += log_time_stamp(e.time);
    line += " |";
    line += sc;
    line += ' ';
    pad_left(line, std::to_string(e.status), 3);
    line += ' ';
    line += rc;
    line += "| ";
    pad_left(line, latency_text(latency), 13);
    line += " | ";
    pad_left(line, e.client_address, 15);
    line += " |";
    line += mc;
    line += ' ';
    pad_right(line, e.method, 7);
    line += ' ';
    line += rc;
    line += ' ';
    line += base::quoted(e.path);
    line += '\n';
    for (std::size_t i = 0; i < e.plain_errors.size(); ++i) {
        char number[32];
        // Counts from 1 with at least two digits: "#01", "#10", "#100".
        std::snprintf(number, sizeof number, "Error #%02zu: ", i + 1);
        line += number;
        line += e.plain_errors[i];
        line += '\n';
    }
    return line;
}

}  // namespace tally::shell
