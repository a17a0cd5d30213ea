#pragma once
// The few file operations of tally-admin beyond SQLite's: a new file that must not exist yet, and a
// file replaced whole so that a reader sees either the old content or the new one.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tools/admin/admin_error.hpp"

namespace tally::admin {

// The operating system's text for an error number, with a lower-case first letter.
std::string system_error_text(int error_number);

// Writes all of `bytes` to `fd`, going on after short writes and interrupted calls.
done write_all(int fd, std::string_view bytes);

// Opens `path` for writing when no file of that name exists, never overwriting one; the descriptor
// is the caller's to close.
std::expected<int, admin_error> create_new_file(const std::filesystem::path& path, mode_t mode);

// Replaces `path` by a file holding `bytes` with permissions `mode`: written in full to a temporary
// file beside it, flushed to disk, then renamed over it. A failure leaves `path` as it was and no
// temporary file behind.
done replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace tally::admin
