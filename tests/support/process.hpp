#pragma once
// Running a program to its end, as a test sees it: its exit status and what it wrote.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tally::testing {

struct program_result {
    int status = -1;  // the exit status; 128 + the signal when a signal ended it; -1 when it did not start
    std::string out;
    std::string err;
};

using environment_list = std::vector<std::pair<std::string, std::string>>;

// Runs `argv` (argv[0] is the program's path, or a name looked up on PATH) in `cwd` (empty: this
// process's working directory) with `input` on standard input and `env` set on top of this process's
// environment, and waits for it to end.
program_result run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                           std::string_view input = "", const environment_list& env = {});

// Whether a program of that name is on PATH (for tests that skip without a tool the machine lacks).
bool on_path(std::string_view program);

}  // namespace tally::testing
