/*
 * Runs a program to its end with its three standard streams bound to files in a temporary
 * directory, then reads the output files back into the result. The child gets this process's
 * environment with the caller's entries replacing those of the same name. The PATH lookup beside
 * it lets a caller find out first whether a tool exists.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/service.hpp"

extern char** environ;

namespace tally::testing {
namespace fs = std::filesystem;

program_result run_program(const std::vector<std::string>& argv, const fs::path& cwd, std::string_view input,
                           const environment_list& env) {
    // Files rather than pipes: the child can write any amount without blocking on a reader while
    // this process sits in waitpid.
    temp_dir io;
    write_file(io.path() / "in", input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (io.path() / "in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (io.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (io.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        bool replaced = false;
        // The "=" belongs to the match, so setting TZ replaces "TZ=..." but leaves "TZDIR=..."
        // alone.
        for (const auto& [name, value] : env) replaced |= entry.starts_with(name + "=");
        if (!replaced) environment.emplace_back(entry);
    }
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    std::vector<char*> env_pointers;
    // Pointers are taken once the vector is complete, since growing it could move the strings they
    // point into.
    for (auto& e : environment) env_pointers.push_back(e.data());
    env_pointers.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (auto& a : args) arg_pointers.push_back(a.data());
    arg_pointers.push_back(nullptr);

    program_result result;
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args.front().c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << args.front();
        return result;
    }
    int wait_status = 0;
    ::waitpid(pid, &wait_status, 0);
    // A program killed by signal 9 reports 128 + 9 = 137, as a shell would.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.out = read_file(io.path() / "out");
    result.err = read_file(io.path() / "err");
    return result;
}

bool on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const fs::path candidate = fs::path(std::string(dirs.substr(0, colon))) / std::string(program);
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        // No colon left means the directory just tried was the last one.
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace tally::testing
