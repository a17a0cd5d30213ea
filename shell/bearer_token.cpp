/*
 * Finds the first Authorization field of the Bearer scheme and gives a view of its token; the view
 * points into the request's headers and must not outlive them.
 */
#include "shell/bearer_token.hpp"

#include "base/ascii.hpp"

namespace tally::shell {

std::optional<std::string_view> bearer_token(const http::request& req) {
    constexpr std::string_view scheme = "Bearer";
    const http::header_map::values* fields = req.headers.all("Authorization");
    if (!fields) return std::nullopt;
    for (const std::string& field : *fields) {
        std::string_view value = field;
        if (!base::istarts_with(value, scheme)) continue;
        value.remove_prefix(scheme.size());
        if (!value.empty() && value.front() != ' ') continue;  // "Bearerx": another scheme
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        // A bare "Bearer" gives an empty token, not nothing, and ends the search.
        return value;
    }
    return std::nullopt;
}

}  // namespace tally::shell
