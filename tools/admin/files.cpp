/*
 * Wraps the base library's file writes and an exclusive create so that system error codes come
 * back as admin_error texts, with the path quoted where one is known.
 */
#include "tools/admin/files.hpp"

#include "base/replace_file.hpp"
#include "base/write_all.hpp"
#include "tools/admin/text_rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tally::admin {

done write_all(int fd, std::string_view bytes) {
    if (auto written = base::write_all(fd, bytes); !written) return failure(system_error_text(written.error()));
    return {};
}

base::expected<int, admin_error> create_new_file(const std::filesystem::path& path, mode_t mode) {
    // O_EXCL makes the test for an existing file and the creation one step, so no other process
    // can slip a file in between. The umask may still narrow `mode`.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno == EEXIST) return failure(quoted_path(path) + " exists already; not overwriting it");
    return failure("cannot create " + quoted_path(path) + ": " + system_error_text(errno));
}

done replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    if (auto replaced = base::replace_file(path, bytes, mode); !replaced)
        return failure("cannot write " + quoted_path(path) + ": " + system_error_text(replaced.error()));
    return {};
}

}  // namespace tally::admin
