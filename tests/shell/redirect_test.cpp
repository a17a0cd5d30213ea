// The trailing-slash redirect's targets, with forwarded prefixes and escaping of what reaches Location.

#include <gtest/gtest.h>

#include "shell/redirect.hpp"

namespace tally::shell {
namespace {

TEST(TrailingSlashRedirect, Plans) {
    struct row {
        std::string method, path, query, prefix;
        int status;
        std::string target, url;
    };
    // GET is redirected with 301 and POST with 307, which keeps the method. target is the plain
    // path, while url is percent-encoded and carries the query. A prefix is joined by a slash of
    // its own, hence /api//getTasks; "." counts as no prefix, and the space and angle brackets are
    // dropped, so "/a b/<c>" becomes /ab/c.
    const std::vector<row> cases = {
        {"GET", "/getTasks/", "", "", 301, "/getTasks", "/getTasks"},
        {"POST", "/login/", "", "", 307, "/login", "/login"},
        {"GET", "/frontend", "", "", 301, "/frontend/", "/frontend/"},
        {"GET", "/getTasks/", "x=1", "", 301, "/getTasks", "/getTasks?x=1"},
        {"GET", "/getTasks/", "", "/api", 301, "/api//getTasks", "/api//getTasks"},
        {"GET", "/getTasks/", "", ".", 301, "/getTasks", "/getTasks"},
        {"GET", "/getTasks/", "", "/a b/<c>", 301, "/ab/c//getTasks", "/ab/c//getTasks"},
        // a decoded CR LF must never reach the Location header raw
        {"GET", "/x\r\nSet-Cookie: a/", "", "", 301, "/x\r\nSet-Cookie: a", "/x%0D%0ASet-Cookie:%20a"},
        {"GET", "/caf\xc3\xa9/", "", "", 301, "/caf\xc3\xa9", "/caf%C3%A9"},
    };
    for (const row& r : cases) {
        http::request req;
        req.method = r.method;
        req.path = r.path;
        req.raw_query = r.query;
        // An empty prefix means that the header is absent, not that it is sent empty.
        if (!r.prefix.empty()) req.headers.set("X-Forwarded-Prefix", r.prefix);
        trailing_slash_redirect plan = plan_trailing_slash_redirect(req);
        EXPECT_EQ(plan.status, r.status) << r.path;
        EXPECT_EQ(plan.target, r.target) << r.path;
        EXPECT_EQ(plan.target_url, r.url) << r.path;
    }
}

}  // namespace
}  // namespace tally::shell
