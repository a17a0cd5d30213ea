#pragma once
// The trailing-slash redirect: a path that misses its route only by one trailing slash is sent to the
// path that has (or lacks) it. Neither layer runs for it, so it leaves no log line.

#include <string>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tally::shell {

struct trailing_slash_redirect {
    int status = 301;        // 301 for GET, 307 for every other method (the method must not change)
    std::string target;      // the decoded path with the slash added or removed
    std::string target_url;  // target, percent-encoded as a URL path, then "?" and the raw query
};

trailing_slash_redirect plan_trailing_slash_redirect(const http::request& req);
void write_redirect(const http::request& req, const trailing_slash_redirect& r, http::response_writer& reply);

}  // namespace tally::shell
