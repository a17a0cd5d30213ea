#pragma once
// The recovery report: what the recovery layer writes to standard error when a handler raises a
// failure with a value. Pure formatting apart from write_report().

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"

namespace tally::shell {

// The head of a request as it came, for the report (never the body):
//   "<METHOD> <target as received> HTTP/1.<minor>"
//   "Host: <host>"                              when the request names a host
//   "Transfer-Encoding: <values, comma-joined>"  when it has one
//   "<Name>: <value>"                            every other header but Trailer, one line per value,
//                                                names in sorted order
// each line ending in CR LF, then an empty line, so the dump ends "\r\n\r\n". A line whose text
// before its first colon is exactly "Authorization", "Proxy-Authorization" or "Cookie" reads
// "<Name>: *": reports get pasted into tickets, and these carry credentials. The target and the
// values are written as escaped() writes them (control bytes, bytes that are not UTF-8 and a
// backslash as in the log line's quoted path), with CR and LF becoming blanks and the blanks
// around a value dropped.
std::string request_dump(const http::request& r);

// One report entry, exactly:
//   "\n\n" ESC"[31m" <base::local_date_time(now)> " [Recovery] " <log_time_stamp(now)>
//   " recovered from a raised failure:\n" <dump> "\n" <value_text> "\n" <trace_text> ESC"[0m" "\n"
// In quiet mode (`dump` is nullopt) the dump and the line feed after it are left out. The red is
// written whatever standard error is (but the journal): the entry is meant to stand out wherever it lands.
std::string recovery_report(std::chrono::system_clock::time_point now, const std::optional<std::string>& dump,
                            std::string_view value_text, std::string_view trace_text);

// Writes an entry to standard error, whole, under the report logger's lock, so that reports of
// concurrent failures never interleave. When standard error is the journal, every line of it goes as
// an error, without the colours (base/journal.hpp); elsewhere the bytes are the entry's. A failed
// write is dropped: there is nowhere left to say so.
void write_report(std::string_view entry);

// Keeps a flood of failures (a client that finds a way to make one with every request) from filling
// standard error: at most `per_second` reports in each second, counted from the first report of the
// second. Thread-safe.
class report_limit {
public:
    explicit report_limit(unsigned per_second = 10) : per_second_(per_second) {}
    unsigned per_second() const { return per_second_; }
    // nothing: hold this report back; else let it through, and the number held back since the last
    // one that passed
    std::optional<std::uint64_t> pass(std::chrono::steady_clock::time_point now);

private:
    const unsigned per_second_;
    std::mutex mutex_;
    bool started_ = false;
    std::chrono::steady_clock::time_point second_;  // when the current second began
    unsigned passed_ = 0;                            // in it
    std::uint64_t held_back_ = 0;
};

// The line written (through base::log_error) before the first report that passes after some were
// held back: "recovery: 37 reports were held back: at most 10 are written a second".
std::string held_back_text(std::uint64_t held_back, unsigned per_second);

}  // namespace tally::shell
