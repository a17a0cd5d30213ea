/*
 * Maps the setting's raw text to an enum value or an error message. Matching is exact, so "ON" is
 * refused, and null is handled before the view is built.
 */
#include "shell/sessions_setting.hpp"

#include <string_view>

namespace tally::shell {

base::expected<sessions, std::string> sessions_from(const char* value) {
    if (value == nullptr) return sessions::off;
    const std::string_view v(value);
    if (v == "off") return sessions::off;
    if (v == "on") return sessions::on;
    return base::unexpected("tally: " + std::string(sessions_variable) + " has the unknown value \"" + std::string(v) +
                            "\": it must be \"on\" or \"off\"");
}

}  // namespace tally::shell
