/*
 * Reads through plain system calls in two ways. read_file opens a path, gathers its bytes through
 * a stack buffer and reports a failure with its step and errno; read_pieces streams from a
 * descriptor that stays the caller's, and its result is only a count.
 */
#include "base/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/unique_fd.hpp"

namespace tally::base {

base::expected<std::string, read_file_error> read_file(const std::string& path) {
    const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return base::unexpected(read_file_error{read_file_error::step::open, errno});
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // errno is copied into the result before the destructor of `fd` calls close, which may
        // change it.
        if (n < 0) return base::unexpected(read_file_error{read_file_error::step::read, errno});
        if (n == 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

std::uint64_t read_pieces(int fd, std::uint64_t offset, std::uint64_t length,
                          const std::function<bool(std::string_view)>& take) {
    constexpr std::uint64_t piece_size = 32 * 1024;
    const auto size = static_cast<std::size_t>(std::min(length, piece_size));
    if (size == 0) return 0;
    const auto buffer = std::make_unique_for_overwrite<char[]>(size);
    std::uint64_t handed = 0;
    while (handed < length) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - handed, size));
        // pread leaves the descriptor's own file position alone. With full reads, 70000 bytes
        // arrive as 32768, 32768 and 4464.
        const ssize_t n = ::pread(fd, buffer.get(), want, static_cast<off_t>(offset + handed));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Counted before the call, so a piece that `take` refuses is included.
        handed += static_cast<std::uint64_t>(n);
        if (!take(std::string_view(buffer.get(), static_cast<std::size_t>(n)))) break;
    }
    return handed;
}

}  // namespace tally::base
