#pragma once
// The few file operations of tally-admin beyond SQLite's: a new file that must not exist yet, and a
// file replaced whole so that a reader sees either the old content or the new one.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/system_error.hpp"
#include "tools/admin/admin_error.hpp"

namespace tally::admin {

using base::system_error_text;

// Writes all of `bytes` to `fd` (base::write_all), a failure told in the admin tool's terms.
done write_all(int fd, std::string_view bytes);

// Opens `path` for writing when no file of that name exists, never overwriting one; the descriptor
// is the caller's to close.
base::expected<int, admin_error> create_new_file(const std::filesystem::path& path, mode_t mode);

// Replaces `path` by a file holding `bytes` with permissions `mode`: written in full to a temporary
// file beside it, flushed to disk, then renamed over it. A failure leaves `path` as it was and no
// temporary file behind.
done replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace tally::admin
