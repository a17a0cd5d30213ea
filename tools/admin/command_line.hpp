#pragma once
// tally-admin's command line: options, the command word and its arguments.
//
//   tally-admin [--db PATH] COMMAND [ARGUMENTS]
//
// The options --db PATH, --plain, --uid UID, --all, --again, --keep RULE, --name LABEL, --expires DAYS
// and --help may stand anywhere before a "--"; after the
// command, any other word that starts with "-" is an argument ("-5" points), and "--" makes every
// word after it an argument (a name that starts with "--").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/admin/admin_error.hpp"

namespace tally::admin {

struct invocation {
    std::filesystem::path db = std::filesystem::path("database") / "data.db";
    std::vector<std::string> words;    // the command, then its arguments
    bool help = false;
    bool plain = false;                // add-user: store the password as typed
    std::optional<std::int64_t> uid;   // rename-user, remove-user: the user by uid instead of name
    bool all = false;                  // end-sessions: every user's
    bool again = false;                // remind: what was sent today, too
    std::optional<std::string> keep;   // backup: the copies a directory of backups keeps ("7d,4w")
    std::optional<std::string> label;  // token add: the token's name
    std::optional<std::int64_t> expires_days;  // token add: how many days the token lasts

    const std::string& command() const { return words.front(); }
    std::size_t argument_count() const { return words.size() - 1; }
    const std::string& argument(std::size_t i) const { return words[i + 1]; }
};

base::expected<invocation, admin_error> parse_command_line(int argc, char** argv);

}  // namespace tally::admin
