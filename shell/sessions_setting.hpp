#pragma once
// Whether the service keeps sessions, read once at start from TALLY_SESSIONS: unset or "off" is the
// open service, where no request needs a login and no reply sets a cookie; "on" turns sessions on.

#include <string>

#include "base/expected.hpp"

namespace tally::shell {

enum class sessions { off, on };

inline constexpr const char* sessions_variable = "TALLY_SESSIONS";

// `value` is the variable's value, or nullptr when it is not set. Any other value than "on" or "off"
// gives the message that stops the start, naming the value and the accepted ones.
base::expected<sessions, std::string> sessions_from(const char* value);

}  // namespace tally::shell
