#pragma once
// The service's settings: every TALLY_* variable of the environment, each read once at start before
// anything else, all of them here: the variable's name, what its values mean, and the one line that
// stops the start when a value means nothing (exit status 2). A new setting is a member of `settings`
// and a row of the table in settings.cpp.

#include <functional>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "http/client_limits.hpp"
#include "shell/listen_address.hpp"
#include "shell/mode.hpp"
#include "shell/proxy_trust.hpp"

namespace tally::shell {

// Whether the service keeps sessions: off is the open service, where no request needs a login and no
// reply sets a cookie; on turns sessions on.
enum class sessions { off, on };

inline constexpr const char* mode_variable = "TALLY_MODE";
inline constexpr const char* listen_variable = "TALLY_LISTEN";
inline constexpr const char* sessions_variable = "TALLY_SESSIONS";
inline constexpr const char* client_limits_variable = "TALLY_CLIENT_LIMITS";
inline constexpr const char* trusted_proxies_variable = "TALLY_TRUSTED_PROXIES";
inline constexpr const char* admin_listen_variable = "TALLY_ADMIN_LISTEN";

struct settings {
    // TALLY_MODE: "debug", empty or unset verbose; "release" and "test" quiet
    shell::mode mode = mode::verbose;
    // TALLY_LISTEN=HOST:PORT; empty or unset localhost:8080
    listen_address listen{"localhost", "8080"};
    // TALLY_SESSIONS: "on"; "off" or unset off
    shell::sessions sessions = sessions::off;
    // TALLY_CLIENT_LIMITS: "head=60s,body=60s,send=60s,idle=75s,heads=64MiB" or any of them
    // (shell/client_limits_setting); empty or unset those
    http::client_limits client_limits;
    // TALLY_TRUSTED_PROXIES: addresses and CIDR blocks, separated by commas or blanks; empty or unset
    // nothing (the log line believes every peer's forwarding headers, decisions none)
    std::optional<std::vector<ip_block>> trusted_proxies;
    // TALLY_ADMIN_LISTEN=HOST:PORT, the admin listener's (/healthz, /readyz, /metrics); empty or unset
    // none, and nothing of it exists
    std::optional<listen_address> admin_listen;
};

// Why the start stops: one line, without its line feed, and the process's exit status.
struct setting_error {
    std::string line;  // tally: TALLY_MODE has the unknown value "x": it must be "debug", "release" or "test"
    int exit_status = 2;
};

// A variable's value, or nullptr when it is not set.
using environment = std::function<const char*(const char* name)>;

// Reads the settings in the table's order; the first value that means nothing stops there.
base::expected<settings, setting_error> read_settings(const environment& lookup);

}  // namespace tally::shell
