/*
 * Maps the variable's text to one of the two modes, or to an error message for an unknown value.
 */
#include "shell/mode.hpp"

#include <string_view>

namespace tally::shell {

base::expected<mode, std::string> mode_from(const char* value) {
    // Tested first, because a string_view cannot be made from a null pointer.
    if (value == nullptr) return mode::verbose;
    std::string_view v(value);
    if (v.empty() || v == "debug") return mode::verbose;
    // Compared exactly: "Release" is an unknown value.
    if (v == "release" || v == "test") return mode::quiet;
    return base::unexpected("tally: " + std::string(mode_variable) + " has the unknown value \"" + std::string(v) +
                           "\": it must be \"debug\", \"release\" or \"test\"");
}

}  // namespace tally::shell
