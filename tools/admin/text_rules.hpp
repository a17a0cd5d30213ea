#pragma once
// The rules that tally-admin applies to what it is given on the command line, and the forms in which
// it shows stored texts. The service reads every text as UTF-8, so a name must be UTF-8. In messages,
// every value (a name, a path, an argument) stands in double quotes as the service's log line quotes
// texts (base::quoted); the tab-separated listings use shown().

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/admin/admin_error.hpp"

namespace tally::admin {

// A person's name as it is stored (accounts/names.hpp: NFC, no white space at either end, no control or
// format character), or a bad value that says why; `what` names it ("NAME", "NEW").
base::expected<std::string, admin_error> person_name(std::string_view text, std::string_view what);
// A task's name the same way, and at most as long as the service takes one (200 characters).
base::expected<std::string, admin_error> task_name_text(std::string_view text, std::string_view what);

// A whole decimal number: an optional "-" and digits, nothing else (no blank, no "+"), within 64 bits.
base::expected<std::int64_t, admin_error> parse_whole_number(std::string_view text, std::string_view what);

// The text with control and format characters and bytes that are not UTF-8 shown as \xNN, for
// listings, so that an invisible character shows.
std::string shown(std::string_view text);

// A value in a message: base::quoted, for texts and paths alike.
std::string quoted_value(std::string_view text);
std::string quoted_path(const std::filesystem::path& path);

}  // namespace tally::admin
