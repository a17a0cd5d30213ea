#pragma once
// The limits the server holds slow clients to (http::client_limits), the setting TALLY_CLIENT_LIMITS
// (shell/settings). Unset or empty, they are the defaults: a head within 60 s, pauses in a body of
// at most 60 s, a reply the peer takes nothing of for 60 s dropped, idle connections closed after
// 75 s, 64 MiB of heads in flight. A value changes some of them: a comma-separated list of NAME=VALUE,
// with the names head, body, send and idle for durations (a whole number and ms, s or min: "250ms",
// "60s") and heads for the bytes (a whole number and B, KiB or MiB: "64MiB"), as in
// "head=10s,idle=30s". Behind a proxy that buffers, or for tests that must not wait a minute.

#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "http/client_limits.hpp"

namespace tally::shell {

// `value` is the value of the setting `variable`, or nullptr when it is not set. A value that is no
// such list, or names a limit of zero, gives the one line that stops the start, naming the variable,
// the value and what is wrong.
base::expected<http::client_limits, std::string> client_limits_from(std::string_view variable, const char* value);

}  // namespace tally::shell
