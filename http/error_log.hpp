#pragma once
// The server's error log on standard error: "2024/05/01 13:45:07 http: Accept error: ...".

#include <string_view>

namespace tally::http {

// Writes the local date and time of now ("2024/05/01 13:45:07 "), `text` and a line feed to standard
// error, the whole line handed to one write(2) (base::write_all), so that lines from many threads
// do not interleave. A failed write is dropped: there is nowhere left to say so. Thread-safe.
void log_error(std::string_view text);

}  // namespace tally::http
