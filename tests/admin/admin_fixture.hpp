#pragma once
// What the tests of tally-admin share: the tool run as a program in a temporary working directory,
// and the rows of the database file it works on, read through a connection of the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/store/store_fixture.hpp"
#include "tests/support/service.hpp"

namespace tally::testing {

// The first column of every row of `sql` on a database file, as text ("NULL" for a null).
using store::testing::column_texts;

// Whether `hash` (libsodium's string form) is a hash of `password`.
bool verifies(const std::string& hash, const std::string& password);

// Fills `db` (made from the shipped schema) with enough history to span several pages, then overwrites
// part of one of history's leaves (SQLite's dbstat table finds it), so that SQLite opens the file and
// its integrity check names the damage. Gives the number of the damaged page.
int damage_a_page(const std::filesystem::path& db);

class admin_test : public ::testing::Test {
protected:
    // Runs tally-admin in the working directory with `input` on its standard input.
    program_result admin(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), admin_binary().string());
        return run_program(args, work.path(), input);
    }
    std::vector<std::string> rows(const std::string& sql) { return column_texts(db_file(), sql); }
    std::filesystem::path db_file() const { return work.path() / "database" / "data.db"; }
    std::filesystem::path people_file() const { return work.path() / "scripts" / "people.json"; }

    temp_dir work;
};

}  // namespace tally::testing
