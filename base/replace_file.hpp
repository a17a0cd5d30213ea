#pragma once
// Replacing a file whole, so that a reader sees either the old content or the new one and never a part:
// the files that the page reads beside the service (the names, the schedules), which tally-admin and
// the service both write.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/expected.hpp"

namespace tally::base {

// Replaces `path` by a file holding `bytes` with permissions `mode`: written in full to a temporary
// file beside it, flushed to disk, then renamed over it. A failure leaves `path` as it was and no
// temporary file behind, and gives the errno of the step that failed.
base::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace tally::base
