#pragma once
// The operating system's text for an errno value, as every layer writes it into its own failures:
// with a lower-case first letter, so that it reads on after a colon ("open x: no such file or directory").

#include <string>

namespace tally::base {

// Thread-safe.
std::string system_error_text(int errno_value);

// `text` with its first letter lower-cased, for failure texts of other libraries that start a
// sentence ("Operation canceled").
std::string lower_first(std::string text);

}  // namespace tally::base
