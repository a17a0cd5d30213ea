#pragma once
// The route table: filled once at start, read-only while serving, so any thread may match.
// A path is matched whole and exactly, letter case included; a pattern ending in "/*filepath" takes
// every path under its prefix and hands the rest (its leading slash included) to the handler.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/metrics.hpp"
#include "shell/context.hpp"

namespace tally::shell {

struct route {
    std::string method;
    std::string pattern;  // "/login" or "/frontend/*filepath"
    chain members;        // the two layers, then the route's own handler
    base::metrics::route_counts* counts = nullptr;  // what its requests count in
};

struct route_match {
    const route* matched = nullptr;
    std::string filepath;  // for catch-all patterns
};

class router {
public:
    void add(route r);
    std::optional<route_match> match(std::string_view method, std::string_view path) const;
    // Whether one trailing slash added to `path` or removed from it would make it match a route of
    // `method`.
    bool slash_would_match(std::string_view method, std::string_view path) const;

private:
    std::vector<route> routes_;  // a handful: a scan is as fast as any tree here
};

}  // namespace tally::shell
