#pragma once
// The service's mode, read once at start from TALLY_MODE: "debug" or no value is verbose (start-up and
// event notices on), "release" and "test" are quiet and behave alike everywhere.

#include "base/expected.hpp"
#include <string>

namespace tally::shell {

enum class mode { verbose, quiet };

inline constexpr const char* mode_variable = "TALLY_MODE";

// `value` is the variable's value, or nullptr when it is not set. An unknown value gives the message
// that stops the start, naming the value and the accepted ones.
base::expected<mode, std::string> mode_from(const char* value);

}  // namespace tally::shell
