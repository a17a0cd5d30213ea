#include "base/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.hpp"

namespace tally::base {

std::expected<std::string, read_file_error> read_file(const std::string& path) {
    const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(read_file_error{read_file_error::step::open, errno});
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(read_file_error{read_file_error::step::read, errno});
        if (n == 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace tally::base
