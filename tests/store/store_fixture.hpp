#pragma once
// What the store's tests share: a temporary directory per test, SQL run on a database file through a
// connection of its own (never the store's), and the count of this process's descriptors on a file.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace tally::store::testing {

namespace fs = std::filesystem;

using tally::testing::temp_dir;

// Runs `sql` (any number of statements) on `file` through a separate connection; fails the test on error.
void exec_sql(const fs::path& file, const std::string& sql);

// The first column of every row of `sql`, as text ("NULL" for a null), via a separate connection.
std::vector<std::string> column_texts(const fs::path& file, const std::string& sql);

// The number of this process's open file descriptors that refer to `file`.
std::size_t descriptors_on(const fs::path& file);

// A test that holds a temporary directory with a database file path in it.
class store_test : public ::testing::Test {
protected:
    temp_dir dir;
    fs::path db_file = dir.path() / "data.db";
};

}  // namespace tally::store::testing
