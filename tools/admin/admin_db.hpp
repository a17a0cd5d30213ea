#pragma once
// The database work of tally-admin, on plain SQLite calls with bound arguments. Every function
// gives nothing on success or the one-line reason it failed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tally::admin {

struct demo_user {
    std::string name;
    std::string password;  // as typed
    std::string role;
};

// The schema to create: database/schema.sql of the working directory or of the project the tool was
// built in (beside its build directory), else the text embedded at build time.
std::string schema_text(const std::filesystem::path& executable);

// Creates the database at `path` (and its directory) from `schema`. Refuses a file that holds tables
// already; an existing file without tables (as the service leaves a missing one) is filled. A file
// this call created is removed again when it fails.
std::optional<std::string> init_database(const std::filesystem::path& path, const std::string& schema);

// Whether `path` is a database with tables; an error when it cannot be read as one.
std::optional<std::string> has_tables(const std::filesystem::path& path, bool& answer);

// Inserts a task; `tid` receives its identifier.
std::optional<std::string> add_task(const std::filesystem::path& path, std::string_view name, std::int64_t points,
                                    std::int64_t& tid);

// Inserts a user with `stored_password` as the password column's text; `uid` receives its identifier.
std::optional<std::string> add_user(const std::filesystem::path& path, std::string_view name,
                                    std::string_view stored_password, std::string_view role, std::int64_t& uid);

// The demo's tasks and users, inserted in one transaction into a database just made.
std::optional<std::string> fill_demo(const std::filesystem::path& path);

}  // namespace tally::admin
