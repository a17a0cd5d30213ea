#include "base/system_error.hpp"

#include <cstring>

#include "base/ascii.hpp"

namespace tally::base {

std::string system_error_text(int errno_value) {
    char buffer[256];
    // the GNU strerror_r: it may answer with a static text instead of filling the buffer
    const char* text = strerror_r(errno_value, buffer, sizeof buffer);
    return lower_first(text ? text : "");
}

std::string lower_first(std::string text) {
    if (!text.empty()) text[0] = to_lower(text[0]);
    return text;
}

}  // namespace tally::base
