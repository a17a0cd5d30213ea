#pragma once
// Writing a whole buffer to a file descriptor. The log lines, notices and reports are each written
// with this one call, so that a line never goes out in pieces of other lines.

#include <string_view>

#include "base/expected.hpp"

namespace tally::base {

// Writes every byte, retrying after a signal (EINTR) and after a short write, until all is written or
// the descriptor fails; gives the errno of that failure. A descriptor that takes no byte at all
// fails with EIO rather than looping.
base::expected<void, int> write_all(int fd, std::string_view bytes);

}  // namespace tally::base
