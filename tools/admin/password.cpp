#include "tools/admin/password.hpp"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>

#include "accounts/password.hpp"

namespace tally::admin {
namespace {

// One line of standard input, asked for with `prompt` and not echoed when it is a terminal. Echo goes
// off before the prompt is shown, so that nothing typed after the prompt is echoed or flushed away.
std::optional<std::string> read_line(bool terminal, const char* prompt) {
    termios saved{};
    const bool quiet = terminal && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios no_echo = saved;
        no_echo.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &no_echo);
    }
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (quiet) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (terminal) std::fputs("\n", stderr);
    if (!got && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

base::expected<std::string, admin_error> read_new_password() {
    const bool terminal = isatty(STDIN_FILENO) == 1;
    auto password = read_line(terminal, "Password: ");
    if (!password) return failure("no password on standard input");
    if (password->empty()) return failure("the password must not be empty");
    if (terminal) {
        auto again = read_line(terminal, "The same again: ");
        if (!again || *again != *password) return failure("the two passwords differ; nothing was changed");
    }
    return *password;
}

base::expected<std::string, admin_error> hash_password(const std::string& password) {
    if (sodium_init() < 0) return failure("cannot start libsodium");
    auto hashed = accounts::hashed_password(password);
    if (!hashed) return failure("cannot hash the password (out of memory)");
    return std::move(*hashed);
}

}  // namespace tally::admin
