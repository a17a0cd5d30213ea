/*
 * Reads argv once, left to right, into an invocation. Options set its fields and other words are
 * collected in order, the first becoming the command. Whether an option suits that command is left
 * to run_command. The first bad option or number ends the parse with an error.
 */
#include "tools/admin/command_line.hpp"

#include <string_view>

#include "tools/admin/text_rules.hpp"

namespace tally::admin {

base::expected<invocation, admin_error> parse_command_line(int argc, char** argv) {
    invocation call;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" is too short to be an option and counts as a word.
        const bool option = !options_end && arg.size() > 1 && arg.front() == '-';
        if (!option) {
            call.words.emplace_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "--db") {
            // Checked before ++i moves on; the next argument is then taken whatever it looks like,
            // so `--db --all` names a file "--all".
            if (i + 1 >= argc) return usage_error("--db needs a path");
            call.db = argv[++i];
        } else if (arg == "--uid") {
            if (i + 1 >= argc) return usage_error("--uid needs a number");
            auto uid = parse_whole_number(argv[++i], "UID");
            if (!uid) return base::unexpected(uid.error());
            call.uid = *uid;
        } else if (arg == "--plain") {
            call.plain = true;
        } else if (arg == "--all") {
            call.all = true;
        } else if (arg == "--keep") {
            if (i + 1 >= argc) return usage_error("--keep needs the copies to keep, as 7d,4w");
            call.keep = argv[++i];
        } else if (arg == "--name") {
            if (i + 1 >= argc) return usage_error("--name needs the token's name");
            call.label = argv[++i];
        } else if (arg == "--expires") {
            if (i + 1 >= argc) return usage_error("--expires needs a number of days");
            auto days = parse_whole_number(argv[++i], "DAYS");
            if (!days) return base::unexpected(days.error());
            call.expires_days = *days;
        } else if (arg == "--again") {
            call.again = true;
        } else if (arg == "-h" || arg == "--help") {
            call.help = true;
        } else if (call.words.empty()) {
            return usage_error("unknown option " + quoted_value(arg));
        } else {
            // Once the command is known, `add-task Tea -5` keeps "-5" as an argument.
            call.words.emplace_back(arg);
        }
    }
    // --help passes without words, so callers must test help before calling command().
    if (!call.help && call.words.empty()) return usage_error("no command given");
    return call;
}

}  // namespace tally::admin
