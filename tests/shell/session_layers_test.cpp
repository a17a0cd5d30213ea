// The layers that sessions add, in an engine of the test's own over a real socket: the JSON body guard
// (415 before any handler), the session gate (401 without a live session, the cookie dropped, the
// session's user handed on, a renewed cookie sent again, Cache-Control on what passes), the two cookie
// names by scheme, and the setting that turns sessions on.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/server.hpp"
#include "shell/engine.hpp"
#include "shell/frontend.hpp"
#include "shell/json_body_guard.hpp"
#include "shell/json_reply.hpp"
#include "shell/session_gate.hpp"
#include "shell/sessions_setting.hpp"
#include "tests/support/service.hpp"
#include "tests/support/temp_dir.hpp"

namespace tally::shell {
namespace {

using tally::testing::body_of;
using tally::testing::header_of;
using tally::testing::send_request;
using tally::testing::status_of;

// The reply that makes visible to the client which user the gate handed to the handler.
struct whoami {
    std::int64_t UID = 0;
    std::string Role;
    static constexpr auto json_fields() { return json::fields(json::field("uid", &whoami::UID), json::field("role", &whoami::Role)); }
};

// Atomic because the handler runs on the server's side while the test thread reads it. All tests
// share the count, so they compare it before and after a request.
std::atomic<int> handler_runs{0};

// Without a user it answers uid -1 and role "none" instead of failing, because the /open route has
// no gate to set one.
void who(context& c) {
    ++handler_runs;
    const auto& u = c.user();
    json_reply(c, 200, whoami{u ? u->uid : -1, u ? u->role : "none"});
}

// "live" is a session of uid 7; "old" one of uid 8 that is renewed on the way.
std::optional<live_session> find(std::string_view token) {
    // The second member is empty for a session that is not renewed; for a renewed one it is the
    // Max-Age of the cookie sent again, here 2419200 seconds, or 28 days.
    if (token == "live") return live_session{{7, "ann", "member"}, std::nullopt};
    if (token == "old") return live_session{{8, "bob", "admin"}, 2419200};
    return std::nullopt;
}

class fixture {
public:
    fixture() : engine_(mode::quiet) {
        std::filesystem::create_directories(files_.path() / "sub");
        testing::write_file(files_.path() / "open.js", "open");
        testing::write_file(files_.path() / "names.json", "private names");
        // The layers run in the order listed, so a body of the wrong type gets 415 before the
        // session is looked at. The routes below carry one layer each, which lets a test see the
        // gate or the guard alone.
        engine_.add_route("POST", "/post", who, "who", {make_json_body_guard(), make_session_gate(find)});
        engine_.add_route("GET", "/get", who, "who", {make_session_gate(find)});
        engine_.add_route("POST", "/open", who, "who", {make_json_body_guard()});
        // Here the gate is narrowed to one name, so the other files of the same mount stay open.
        mount_static(engine_, "/files", files_.path(),
                     {make_session_gate(find, files_named({"/names.json"}))});
        // Port "0" lets the system pick a free one, so the number can be asked for only after
        // listen().
        EXPECT_TRUE(server_.listen("127.0.0.1", "0").has_value());
        port_ = server_.local_port();
        // The detached thread keeps using this object with nothing to stop it, so a fixture must
        // not be destroyed while the process runs.
        std::thread([this] { server_.serve(); }).detach();
    }
    // headers must be empty or end in CRLF, since the blank line is added right after it. Only
    // POST announces a Content-Length; with GET a given body is still appended but has no length.
    std::string send(std::string_view method, std::string_view path, std::string_view headers, std::string_view body = "") {
        std::string req = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + std::string(headers);
        if (method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return send_request(req + "\r\n" + std::string(body), false, port_);
    }

private:
    testing::temp_dir files_;
    engine engine_;
    http::server server_{[this](http::request& req, http::response_writer& w) { engine_.serve(req, w); }};
    unsigned short port_ = 0;
};

// Made on first use and deliberately never deleted, because the detached server thread still
// refers to it when the tests end. All tests here share this one server.
fixture& the_fixture() {
    static fixture* f = new fixture;
    return *f;
}

// Builds the exact reply text, indentation included. Nothing is escaped, so the arguments must not
// hold quotes or backslashes.
std::string refusal_body(std::string_view error, std::string_view message) {
    return "{\n    \"error\": \"" + std::string(error) + "\",\n    \"message\": \"" + std::string(message) + "\"\n}";
}

const std::string not_json = refusal_body("not-json", "The request body must be sent as application/json.");
const std::string no_session = refusal_body("no-session", "Log in first: this request needs a session.");

TEST(JsonBodyGuard, OnlyJsonReachesTheHandler) {
    // Letter case and parameters after the semicolon do not matter, but the media type has to
    // match as a whole: application/json-seq is refused. Two Content-Type headers are refused even
    // when both name JSON.
    const struct {
        std::string headers;
        bool passes;
    } cases[] = {
        {"Content-Type: application/json\r\n", true},
        {"Content-Type: application/json; charset=utf-8\r\n", true},
        {"content-type: APPLICATION/JSON\r\n", true},
        {"", false},
        {"Content-Type: application/x-www-form-urlencoded\r\n", false},
        {"Content-Type: multipart/form-data; boundary=x\r\n", false},
        {"Content-Type: text/plain\r\n", false},  // the body of a cross-site form may be JSON all the same
        {"Content-Type: text/plain; x=application/json\r\n", false},
        {"Content-Type: application/json-seq\r\n", false},
        {"Content-Type: application/json, text/plain\r\n", false},
        {"Content-Type: application/json\r\nContent-Type: application/json\r\n", false},
        {"Content-Type: \r\n", false},
    };
    for (const auto& c : cases) {
        const int before = handler_runs;
        // The body is the same JSON in each case, so the header alone decides the outcome.
        const std::string reply = the_fixture().send("POST", "/open", c.headers, "{}");
        EXPECT_EQ(handler_runs - before, c.passes ? 1 : 0) << c.headers;
        if (c.passes) {
            EXPECT_EQ(status_of(reply), 200) << c.headers;
            continue;
        }
        EXPECT_EQ(status_of(reply), 415) << c.headers;
        EXPECT_EQ(header_of(reply, "Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(body_of(reply), not_json);
    }
}

TEST(SessionGate, WithoutALiveSessionNothingRunsAndACookieIsDropped) {
    // A cookie is dropped only if it came under the name that counts for the scheme and its token
    // is not live; an empty token is such a case. A cookie under another name is left alone, even
    // if its value would be live.
    const struct {
        std::string headers;
        std::string dropped;  // the Set-Cookie of the reply, if any
    } cases[] = {
        {"", ""},
        {"Cookie: other=live\r\n", ""},
        {"Cookie: tally-session=forged\r\n", "tally-session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"},
        {"Cookie: tally-session=\r\n", "tally-session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"},
        // over HTTPS only the __Host- name counts, and what drops it is Secure too
        {"X-Forwarded-Proto: https\r\nCookie: tally-session=live\r\n", ""},
        {"X-Forwarded-Proto: https\r\nCookie: __Host-tally-session=nope\r\n",
         "__Host-tally-session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict; Secure"},
        // and over plain HTTP only the plain name
        {"Cookie: __Host-tally-session=live\r\n", ""},
    };
    for (const auto& c : cases) {
        for (std::string_view method : {"GET", "POST"}) {
            const int before = handler_runs;
            // The JSON type is needed for the POST: without it the guard would answer 415 and the
            // gate would never be reached.
            const std::string reply = the_fixture().send(method, method == "GET" ? "/get" : "/post",
                                                         c.headers + "Content-Type: application/json\r\n", "{}");
            // The count must not move at all, which proves that the refusal came before the
            // handler and not from it.
            EXPECT_EQ(handler_runs, before) << c.headers;
            EXPECT_EQ(status_of(reply), 401) << c.headers;
            EXPECT_EQ(body_of(reply), no_session);
            EXPECT_EQ(header_of(reply, "Set-Cookie"), c.dropped) << c.headers;
            EXPECT_EQ(header_of(reply, "Cache-Control"), "no-store");
        }
    }
}

TEST(SessionGate, ALiveSessionReachesTheHandlerWithItsUser) {
    // The token is found among other cookies, and the forwarded scheme is matched whatever its
    // case. Only the renewed session answers with a Set-Cookie, which keeps the name and the
    // Secure attribute that fit the scheme.
    const struct {
        std::string headers;
        std::string body;
        std::string set_cookie;
    } cases[] = {
        {"Cookie: tally-session=live\r\n", "{\n    \"uid\": 7,\n    \"role\": \"member\"\n}", ""},
        {"Cookie: a=b; tally-session=live; c=d\r\n", "{\n    \"uid\": 7,\n    \"role\": \"member\"\n}", ""},
        {"X-Forwarded-Proto: HTTPS\r\nCookie: __Host-tally-session=live\r\n", "{\n    \"uid\": 7,\n    \"role\": \"member\"\n}", ""},
        // a renewed session has its cookie sent again
        {"Cookie: tally-session=old\r\n", "{\n    \"uid\": 8,\n    \"role\": \"admin\"\n}",
         "tally-session=old; Path=/; Max-Age=2419200; HttpOnly; SameSite=Strict"},
        {"X-Forwarded-Proto: https\r\nCookie: __Host-tally-session=old\r\n", "{\n    \"uid\": 8,\n    \"role\": \"admin\"\n}",
         "__Host-tally-session=old; Path=/; Max-Age=2419200; HttpOnly; SameSite=Strict; Secure"},
    };
    for (const auto& c : cases) {
        const std::string reply = the_fixture().send("GET", "/get", c.headers);
        EXPECT_EQ(status_of(reply), 200) << c.headers;
        EXPECT_EQ(body_of(reply), c.body) << c.headers;
        EXPECT_EQ(header_of(reply, "Set-Cookie"), c.set_cookie) << c.headers;
        EXPECT_EQ(header_of(reply, "Cache-Control"), "no-store");
    }
    // the guard comes first: a live session does not make a form's body acceptable
    const std::string form = the_fixture().send("POST", "/post", "Cookie: tally-session=live\r\n"
                                                                 "Content-Type: application/x-www-form-urlencoded\r\n", "a=b");
    EXPECT_EQ(status_of(form), 415);
    // The same cookie with a JSON body passes both layers, so the 415 above was due to the content
    // type alone.
    EXPECT_EQ(status_of(the_fixture().send("POST", "/post", "Cookie: tally-session=live\r\nContent-Type: application/json\r\n", "{}")),
              200);
}

TEST(SessionGate, GuardsOnlyTheFilesItIsAskedTo) {
    // A file outside the gate's list needs no cookie, and its reply does not get the no-store
    // header either.
    const std::string open = the_fixture().send("GET", "/files/open.js", "");
    EXPECT_EQ(status_of(open), 200);
    EXPECT_EQ(body_of(open), "open");
    EXPECT_EQ(header_of(open, "Cache-Control"), "");
    // All of these name the same file once decoded and normalised: %6e is n, %2f is a slash, and
    // sub is a real directory made by the fixture. The gate has to judge the resolved path, or one
    // spelling would get round it.
    for (std::string_view path : {"/files/names.json", "/files/sub/../names.json", "/files//names.json", "/files/./names.json",
                                  "/files/%6eames.json", "/files/sub/..%2fnames.json"}) {
        const std::string refused = the_fixture().send("GET", path, "");
        EXPECT_EQ(status_of(refused), 401) << path;
        EXPECT_EQ(body_of(refused), no_session) << path;
    }
    const std::string allowed = the_fixture().send("GET", "/files/names.json", "Cookie: tally-session=live\r\n");
    EXPECT_EQ(status_of(allowed), 200);
    EXPECT_EQ(body_of(allowed), "private names");
    EXPECT_EQ(header_of(allowed, "Cache-Control"), "no-store");
}

TEST(SessionsSetting, OnOffOrTheStartStops) {
    // A null pointer, which is what getenv gives for an unset variable, means off. An empty value
    // is set but unknown, so it is among the errors below.
    EXPECT_EQ(sessions_from(nullptr), sessions::off);
    EXPECT_EQ(sessions_from("off"), sessions::off);
    EXPECT_EQ(sessions_from("on"), sessions::on);
    // The match is exact: no trimming, no other case and no synonyms.
    for (const char* bad : {"", "ON", "yes", "1", "on ", "true"}) {
        const auto got = sessions_from(bad);
        // This has to stop the test on failure, since error() may be asked only when no value is
        // held.
        ASSERT_FALSE(got.has_value()) << bad;
        EXPECT_EQ(got.error(), "tally: TALLY_SESSIONS has the unknown value \"" + std::string(bad) +
                                   "\": it must be \"on\" or \"off\"");
    }
}

}  // namespace
}  // namespace tally::shell
