#pragma once
// The recovery report: what the recovery layer writes to standard error when a handler raises a
// failure with a value. Pure formatting apart from write_report().

#include <chrono>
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

}  // namespace tally::shell
