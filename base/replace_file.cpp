/*
 * Builds the new file under a temporary name and moves it into place last, with `failed` keeping
 * the first error and skipping the steps after it.
 */
#include "base/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/write_all.hpp"

namespace tally::base {

base::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    // Same directory, since a rename cannot cross file systems.
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return base::unexpected(errno);
    int failed = 0;
    if (auto written = write_all(fd, bytes); !written) failed = written.error();
    if (failed == 0 && ::fchmod(fd, mode) != 0) failed = errno;
    if (failed == 0 && ::fsync(fd) != 0) failed = errno;
    // Closes even after a failure, without overwriting the earlier error.
    if (::close(fd) != 0 && failed == 0) failed = errno;
    if (failed == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failed = errno;
    if (failed != 0) {
        ::unlink(temporary.c_str());
        return base::unexpected(failed);
    }
    return {};
}

}  // namespace tally::base
