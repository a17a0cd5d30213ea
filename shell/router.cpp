/*
 * Finds the route for a method and path by scanning the table in the order routes were added, so
 * the first match wins. The slash check reuses the same matching on an altered path, and so
 * follows the same rules for exact and catch-all patterns.
 */
#include "shell/router.hpp"

namespace tally::shell {
namespace {

constexpr std::string_view catch_all = "/*filepath";

// The prefix of a catch-all pattern ("/frontend" of "/frontend/*filepath"), or nullopt.
std::optional<std::string_view> catch_all_prefix(std::string_view pattern) {
    if (pattern.size() >= catch_all.size() && pattern.substr(pattern.size() - catch_all.size()) == catch_all)
        return pattern.substr(0, pattern.size() - catch_all.size());
    return std::nullopt;
}

}  // namespace

// May move the stored routes, which leaves pointers in earlier match results dangling; add all
// routes before matching.
void router::add(route r) { routes_.push_back(std::move(r)); }

std::optional<route_match> router::match(std::string_view method, std::string_view path) const {
    for (const route& r : routes_) {
        if (r.method != method) continue;
        if (auto prefix = catch_all_prefix(r.pattern)) {
            // The slash after the prefix is required: "/frontend/a.js" matches with "/a.js" and
            // "/frontend/" with "/", but "/frontend" and "/frontendx" do not.
            if (path.size() > prefix->size() && path.substr(0, prefix->size()) == *prefix &&
                path[prefix->size()] == '/')
                return route_match{&r, std::string(path.substr(prefix->size()))};
        } else if (r.pattern == path) {
            return route_match{&r, {}};
        }
    }
    return std::nullopt;
}

bool router::slash_would_match(std::string_view method, std::string_view path) const {
    // The size test keeps "/" from being cut down to an empty path.
    if (path.size() > 1 && path.back() == '/') return match(method, path.substr(0, path.size() - 1)).has_value();
    std::string with_slash(path);
    with_slash += '/';
    return match(method, with_slash).has_value();
}

}  // namespace tally::shell
