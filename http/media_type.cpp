/*
 * Cuts the value at its first ";", trims the blanks and lower-cases the rest, provided both sides
 * of its first "/" are tokens.
 */
#include "http/media_type.hpp"

#include "http/text.hpp"

namespace tally::http {

std::string media_type_essence(std::string_view value) {
    const std::string_view essence = trim_ows(value.substr(0, value.find(';')));
    const std::size_t slash = essence.find('/');
    if (slash == std::string_view::npos || !is_field_name(essence.substr(0, slash)) ||
        !is_field_name(essence.substr(slash + 1)))
        return {};
    return base::to_lower(essence);
}

}  // namespace tally::http
