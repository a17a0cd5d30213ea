#pragma once
// Reading a whole file into memory, for the small files the service reads (templates, the source
// lines of a trace, /etc/mime.types), and a stretch of an open file piece by piece.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tally::base {

struct read_file_error {
    enum class step { open, read };
    step failed_at = step::open;  // a directory opens and then fails to read (EISDIR)
    int errno_value = 0;
};

// The bytes of the file at `path`, read to its end (reads interrupted by a signal are retried).
base::expected<std::string, read_file_error> read_file(const std::string& path);

// Reads `length` bytes of the open file `fd` from `offset` and hands them to `take` in pieces of at
// most 32 KiB, from one buffer that is not cleared first, until all are handed over, the file ends
// or fails to read, or `take` answers false. Gives how many bytes were handed over.
std::uint64_t read_pieces(int fd, std::uint64_t offset, std::uint64_t length,
                          const std::function<bool(std::string_view)>& take);

}  // namespace tally::base
