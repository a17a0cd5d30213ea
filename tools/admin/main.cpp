// tally-admin: makes a Tally database and adds tasks and users to it.
//
//   tally-admin [--db PATH] init                      a new database from the schema
//   tally-admin [--db PATH] add-task NAME POINTS      one task
//   tally-admin [--db PATH] add-user [--plain] NAME ROLE
//                                                     one user; the password is one line of standard
//                                                     input, stored as an argon2id hash (as typed
//                                                     with --plain)
//   tally-admin [--db PATH] demo                      a demo database, when there is none
//
// PATH defaults to ./database/data.db. Exit status 0 on success, 1 on a failure, 2 on a usage error,
// each failure with one line on standard error.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/admin/admin_db.hpp"
#include "tools/admin/password.hpp"

namespace fs = std::filesystem;
using namespace tally::admin;

namespace {

constexpr std::string_view usage_text =
    "usage: tally-admin [--db PATH] init\n"
    "       tally-admin [--db PATH] add-task NAME POINTS\n"
    "       tally-admin [--db PATH] add-user [--plain] NAME ROLE   (password on standard input)\n"
    "       tally-admin [--db PATH] demo\n";

int usage(std::string_view problem) {
    std::cerr << "tally-admin: " << problem << " (tally-admin --help shows the commands)\n";
    return 2;
}

int fail(std::string_view reason) {
    std::cerr << "tally-admin: " << reason << "\n";
    return 1;
}

bool parse_points(const std::string& text, std::int64_t& out) {
    if (text.empty()) return false;
    std::size_t used = 0;
    try {
        out = std::stoll(text, &used, 10);
    } catch (const std::exception&) {
        return false;
    }
    return used == text.size() && text.front() != ' ';
}

}  // namespace

int main(int argc, char** argv) {
    fs::path db_path = fs::path("database") / "data.db";
    bool plain = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--db") {
            if (i + 1 >= argc) return usage("--db needs a path");
            db_path = argv[++i];
        } else if (arg == "--plain") {
            plain = true;
        } else if (arg == "-h" || arg == "--help") {
            std::cout << usage_text;
            return 0;
        } else if (arg.size() > 1 && arg.front() == '-' && words.empty()) {
            return usage("unknown option " + std::string(arg));
        } else {
            words.emplace_back(arg);
        }
    }
    if (words.empty()) return usage("no command given");
    const std::string& command = words.front();
    if (plain && command != "add-user") return usage("--plain goes with add-user only");

    if (command == "init") {
        if (words.size() != 1) return usage("init takes no arguments");
        if (auto error = init_database(db_path, schema_text(argv[0]))) return fail(*error);
        std::cout << "made " << db_path.string() << "\n";
        return 0;
    }

    if (command == "add-task") {
        if (words.size() != 3) return usage("add-task takes NAME and POINTS");
        std::int64_t points = 0;
        if (!parse_points(words[2], points)) return usage("POINTS must be a whole number: " + words[2]);
        std::int64_t tid = 0;
        if (auto error = add_task(db_path, words[1], points, tid)) return fail(*error);
        std::cout << "added task " << tid << ": " << words[1] << " (" << points << " points)\n";
        return 0;
    }

    if (command == "add-user") {
        if (words.size() != 3) return usage("add-user takes NAME and ROLE");
        auto password = read_password_line();
        if (!password) return fail("no password on standard input");
        std::string stored = *password;
        if (!plain) {
            auto hashed = hash_password(*password);
            if (!hashed) return fail("cannot hash the password (out of memory)");
            stored = std::move(*hashed);
        }
        std::int64_t uid = 0;
        if (auto error = add_user(db_path, words[1], stored, words[2], uid)) return fail(*error);
        std::cout << "added user " << uid << ": " << words[1] << " (" << words[2] << ")\n";
        return 0;
    }

    if (command == "demo") {
        if (words.size() != 1) return usage("demo takes no arguments");
        std::error_code ec;
        if (fs::exists(db_path, ec)) {
            bool tables = false;
            if (auto error = has_tables(db_path, tables)) return fail(*error);
            if (tables) {
                std::cout << db_path.string() << " exists; left as it is\n";
                return 0;
            }
        }
        if (auto error = init_database(db_path, schema_text(argv[0]))) return fail(*error);
        if (auto error = fill_demo(db_path)) return fail(*error);
        std::cout << "made the demo database " << db_path.string()
                  << " (users alice, bob and carol; passwords alice-pass, bob-pass, carol-pass)\n";
        return 0;
    }

    return usage("unknown command " + command);
}
