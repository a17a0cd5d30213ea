#pragma once
// Reading a whole file into memory, for the small files the service reads (templates, the source
// lines of a trace, /etc/mime.types).

#include <string>

#include "base/expected.hpp"

namespace tally::base {

struct read_file_error {
    enum class step { open, read };
    step failed_at = step::open;  // a directory opens and then fails to read (EISDIR)
    int errno_value = 0;
};

// The bytes of the file at `path`, read to its end (reads interrupted by a signal are retried).
std::expected<std::string, read_file_error> read_file(const std::string& path);

}  // namespace tally::base
