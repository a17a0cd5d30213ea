/*
 * Assembles the stamped line in memory first, so that a single write_all call can take it whole,
 * line feed included.
 */
#include "http/error_log.hpp"

#include <unistd.h>

#include <chrono>
#include <string>

#include "base/local_time.hpp"
#include "base/write_all.hpp"

namespace tally::http {

void log_error(std::string_view text) {
    std::string line = base::local_date_time(std::chrono::system_clock::now());
    line += ' ';
    line += text;
    line += '\n';
    (void)base::write_all(STDERR_FILENO, line);
}

}  // namespace tally::http
