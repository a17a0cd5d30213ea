#pragma once
// The server's error log on standard error: "2024/05/01 13:45:07 http: Accept error: ...".

#include <chrono>
#include <string>
#include <string_view>

namespace tally::http {

// "YYYY/MM/DD HH:MM:SS " in local time.
std::string error_log_prefix(std::chrono::system_clock::time_point t);

// Writes the prefix for now, `text` and a line feed to standard error in one write, so that lines
// from many threads never interleave. Thread-safe.
void log_error(std::string_view text);

}  // namespace tally::http
