// The layers that sessions add, in an engine of the test's own over a real socket and sessions in a
// real database file: the JSON body guard (415 before any handler), the session gate (401 without a
// live session, the cookie dropped, the session's user handed on, a renewed cookie sent again,
// Cache-Control on what passes), the write gate with a write made as the session, the two cookie
// names by scheme, and a script's API token (Authorization: Bearer) where the gate takes one.

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <thread>

#include "accounts/api_tokens.hpp"
#include "accounts/session_store.hpp"
#include "http/server.hpp"
#include "shell/engine.hpp"
#include "shell/frontend.hpp"
#include "shell/json_body_guard.hpp"
#include "shell/json_reply.hpp"
#include "shell/session_gate.hpp"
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

constexpr std::int64_t day = 24 * 60 * 60;

// "live" is a session of uid 7 (a member); "old" one of uid 8 (an admin), started eight days ago, so
// that the next request renews it; "<token>" is an API token of uid 7, "<expired>" one of uid 8 that
// expired a second ago. The requests name them by these words, which the fixture turns into their
// tokens.
class fixture {
public:
    fixture() : engine_(mode::quiet) {
        EXPECT_GE(sodium_init(), 0);
        testing::run_sql(db_file_, testing::shipped_schema());
        testing::run_sql(db_file_, "INSERT INTO users VALUES (7, 'ann', 'pw', 'member'); INSERT INTO users VALUES (8, 'bob', 'pw', 'admin');"
                                   "CREATE TABLE notes (uid INTEGER)");
        const std::int64_t now = accounts::unix_seconds_now();
        live_ = *sessions_.start(7, now, std::nullopt);
        old_ = *sessions_.start(8, now - 8 * day, std::nullopt);
        api_token_ = accounts::new_api_token();
        expired_token_ = accounts::new_api_token();
        testing::run_sql(db_file_, "INSERT INTO api_tokens (hash, uid, name, created, expires) VALUES ('" +
                                       *accounts::api_token_digest(api_token_) + "', 7, 'script', 0, NULL), ('" +
                                       *accounts::api_token_digest(expired_token_) + "', 8, 'old', 0, " +
                                       std::to_string(now - 1) + ")");
        std::filesystem::create_directories(files_.path() / "sub");
        testing::write_file(files_.path() / "open.js", "open");
        testing::write_file(files_.path() / "names.json", "private names");
        engine_.add_route("POST", "/post", who, "who", {make_json_body_guard(), make_session_gate(sessions_, accepted::session_or_token)});
        engine_.add_route("GET", "/get", who, "who", {make_session_gate(sessions_, accepted::session_or_token)});
        engine_.add_route("GET", "/page", who, "who", {make_session_gate(sessions_, accepted::session)});
        engine_.add_route("POST", "/open", who, "who", {make_json_body_guard()});
        engine_.add_route("POST", "/write", [this](context& c) { write_note(c); }, "write", {make_write_gate(accepted::session_or_token)});
        engine_.add_route("POST", "/page-write", [this](context& c) { write_note(c); }, "write",
                          {make_write_gate(accepted::session)});
        mount_static(engine_, "/files", files_.path(),
                     {make_session_gate(sessions_, accepted::session, files_named({"/names.json"}))});
        EXPECT_TRUE(server_.listen("127.0.0.1", "0").has_value());
        port_ = server_.local_port();
        std::thread([this] { server_.serve(); }).detach();
    }
    // `headers` may name the sessions "live" and "old", as in "Cookie: tally-session=live"
    std::string send(std::string_view method, std::string_view path, std::string_view headers, std::string_view body = "") {
        std::string req = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + tokens_in(headers);
        if (method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return send_request(req + "\r\n" + std::string(body), false, port_);
    }
    // the same words turned into tokens, for what a reply is expected to hold
    std::string tokens_in(std::string_view text) const {
        std::string out(text);
        for (const auto& [word, token] : {std::pair{std::string("=live"), live_}, {std::string("=old"), old_}})
            for (std::size_t at = out.find(word); at != std::string::npos; at = out.find(word, at + 1))
                out.replace(at + 1, word.size() - 1, token);
        for (const auto& [word, token] : {std::pair{std::string("<token>"), api_token_}, {std::string("<expired>"), expired_token_},
                                          {std::string("<live>"), live_}})
            for (std::size_t at = out.find(word); at != std::string::npos; at = out.find(word, at + 1))
                out.replace(at, word.size(), token);
        return out;
    }
    std::int64_t notes() {
        std::int64_t n = -1;
        auto counted = db_.query("SELECT count(*) FROM notes");
        EXPECT_TRUE(counted && counted->next() && counted->read_into(n));
        return n;
    }
    // makes "old" due for renewal again: its last renewal eight days ago
    void age_old() {
        testing::run_sql(db_file_, "UPDATE sessions SET expires = " + std::to_string(accounts::unix_seconds_now() + 20 * day) +
                                       " WHERE uid = 8");
    }

private:
    // a note, unless the request asks for the write's rule to refuse it
    void write_note(context& c) {
        ++handler_runs;
        static const accounts::session_rule rule("SELECT CASE WHEN ?3 = 'yes' THEN 'refused' END");
        const std::string refuse = c.request().headers.get("X-Refuse") ? "yes" : "no";
        auto done = sessions_.write_as(*c.credential(), accounts::unix_seconds_now(), rule, {refuse},
                                       {{"INSERT INTO notes VALUES (1)", {}}});
        if (!settle_session_write(c, done)) return;
        json_reply(c, done && !done->refusal ? 200 : 403, whoami{-1, done && done->refusal ? *done->refusal : "stored"});
    }

    testing::temp_dir files_;
    std::filesystem::path db_file_ = files_.path() / "data.db";
    store::db_handle db_{"sqlite3", db_file_.string()};
    accounts::session_store sessions_{db_};
    std::string live_, old_, api_token_, expired_token_;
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
        the_fixture().age_old();
        const std::string reply = the_fixture().send("GET", "/get", c.headers);
        EXPECT_EQ(status_of(reply), 200) << c.headers;
        EXPECT_EQ(body_of(reply), c.body) << c.headers;
        EXPECT_EQ(header_of(reply, "Set-Cookie"), the_fixture().tokens_in(c.set_cookie)) << c.headers;
        EXPECT_EQ(header_of(reply, "Cache-Control"), "no-store");
    }
    // the guard comes first: a live session does not make a form's body acceptable
    const std::string form = the_fixture().send("POST", "/post", "Cookie: tally-session=live\r\n"
                                                                 "Content-Type: application/x-www-form-urlencoded\r\n", "a=b");
    EXPECT_EQ(status_of(form), 415);
    EXPECT_EQ(status_of(the_fixture().send("POST", "/post", "Cookie: tally-session=live\r\nContent-Type: application/json\r\n", "{}")),
              200);
}

// The write gate looks nothing up: a credential that cannot name a session is refused before the
// handler; any other reaches it, and the write made as its session says whether it was live.
TEST(WriteGate, TheWriteChecksTheSessionAndRenewsIt) {
    const std::string dropped = "tally-session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
    const std::string unknown(43, 'A');  // of a token's form, but never made
    const struct {
        std::string what, headers;
        bool runs;
        int status;
        std::string set_cookie;
        bool stored;
    } cases[] = {
        {"no cookie", "", false, 401, "", false},
        {"a cookie of no token's form", "Cookie: tally-session=forged\r\n", false, 401, dropped, false},
        {"a token of no session", "Cookie: tally-session=" + unknown + "\r\n", true, 401, dropped, false},
        {"a live session", "Cookie: tally-session=live\r\n", true, 200, "", true},
        {"a session due for renewal", "Cookie: tally-session=old\r\n", true, 200,
         "tally-session=old; Path=/; Max-Age=2419200; HttpOnly; SameSite=Strict", true},
        // a refused write renews nothing
        {"refused by the write's rule", "X-Refuse: yes\r\nCookie: tally-session=old\r\n", true, 403, "", false},
    };
    for (const auto& c : cases) {
        the_fixture().age_old();
        const int runs = handler_runs;
        const std::int64_t notes = the_fixture().notes();
        const std::string reply = the_fixture().send("POST", "/write", c.headers, "{}");
        EXPECT_EQ(handler_runs - runs, c.runs ? 1 : 0) << c.what;
        EXPECT_EQ(status_of(reply), c.status) << c.what;
        EXPECT_EQ(header_of(reply, "Cache-Control"), "no-store") << c.what;
        EXPECT_EQ(the_fixture().notes(), notes + (c.stored ? 1 : 0)) << c.what;
        if (c.status == 401) {
            EXPECT_EQ(body_of(reply), no_session) << c.what;
        }
        EXPECT_EQ(header_of(reply, "Set-Cookie"), the_fixture().tokens_in(c.set_cookie)) << c.what;
    }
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

const std::string bad_token = refusal_body("bad-token", "This token is unknown, revoked or expired.");

// A token opens a route whose gate takes one, as its user, and neither sets nor drops a cookie; any
// other scheme of Authorization is not ours (the proxy's basic authentication), and a page's route
// takes no token at all.
TEST(SessionGate, AScriptsTokenWhereTheGateTakesOne) {
    const std::string member = "{\n    \"uid\": 7,\n    \"role\": \"member\"\n}";
    const struct {
        std::string what, path, headers;
        int status;
        std::string body;
    } cases[] = {
        {"a live token", "/get", "Authorization: Bearer <token>\r\n", 200, member},
        {"the scheme in any case, spaces after it", "/get", "authorization: bEARER   <token>\r\n", 200, member},
        {"the token over a session's cookie, which it does not renew", "/get",
         "Authorization: Bearer <token>\r\nCookie: tally-session=old\r\n", 200, member},
        {"the proxy's basic authentication beside a cookie", "/get",
         "Authorization: Basic YWxpY2U6cHc=\r\nCookie: tally-session=live\r\n", 200, member},
        {"a Bearer field after a Basic one", "/get", "Authorization: Basic YWxpY2U6cHc=\r\nAuthorization: Bearer <token>\r\n", 200,
         member},
        {"a POST", "/post", "Authorization: Bearer <token>\r\nContent-Type: application/json\r\n", 200, member},
        {"an expired token", "/get", "Authorization: Bearer <expired>\r\n", 401, bad_token},
        {"an expired token beside a live cookie", "/get", "Authorization: Bearer <expired>\r\nCookie: tally-session=live\r\n",
         401, bad_token},
        {"a token never made", "/get", "Authorization: Bearer tally_" + std::string(43, 'A') + "\r\n", 401, bad_token},
        {"a session's cookie value as a token", "/get", "Authorization: Bearer <live>\r\n", 401, bad_token},
        {"a token without its last character", "/get", "Authorization: Bearer <token>\r\n", 401, bad_token},
        {"an empty token", "/get", "Authorization: Bearer\r\n", 401, bad_token},
        {"a scheme that only starts like it", "/get", "Authorization: Bearerx <token>\r\n", 401, no_session},
        {"a token on a route of the page's", "/page", "Authorization: Bearer <token>\r\n", 401, no_session},
        {"a token for the names file", "/files/names.json", "Authorization: Bearer <token>\r\n", 401, no_session},
    };
    for (const auto& c : cases) {
        std::string sent = the_fixture().tokens_in(c.headers);
        if (c.what == "a token without its last character") sent.erase(sent.find("\r\n") - 1, 1);
        const int before = handler_runs;
        const std::string reply = the_fixture().send(c.path == "/post" ? "POST" : "GET", c.path, sent, "{}");
        EXPECT_EQ(status_of(reply), c.status) << c.what;
        EXPECT_EQ(body_of(reply), c.body) << c.what;
        EXPECT_EQ(handler_runs - before, c.status == 200 ? 1 : 0) << c.what;
        EXPECT_EQ(header_of(reply, "Set-Cookie"), "") << c.what;
        EXPECT_EQ(header_of(reply, "Cache-Control"), "no-store") << c.what;
        EXPECT_EQ(header_of(reply, "WWW-Authenticate"), c.body == bad_token ? "Bearer error=\"invalid_token\"" : "") << c.what;
    }
}

// With a token, the write checks the token in its own statement: a live one stores, an expired one
// is refused there (it has a token's form, so the handler runs), a malformed one before the handler.
TEST(WriteGate, AWriteMadeWithAToken) {
    const struct {
        std::string what, headers;
        bool runs;
        int status;
        bool stored;
        std::string path = "/write";
    } cases[] = {
        {"a live token", "Authorization: Bearer <token>\r\n", true, 200, true},
        {"refused by the write's rule", "X-Refuse: yes\r\nAuthorization: Bearer <token>\r\n", true, 403, false},
        {"an expired token", "Authorization: Bearer <expired>\r\n", true, 401, false},
        {"a token of no token's form", "Authorization: Bearer tally_x\r\n", false, 401, false},
        // a write of the page's own takes no token, as the page's other routes
        {"a live token on a write of the page's", "Authorization: Bearer <token>\r\n", false, 401, false, "/page-write"},
    };
    for (const auto& c : cases) {
        const int runs = handler_runs;
        const std::int64_t notes = the_fixture().notes();
        const std::string reply = the_fixture().send("POST", c.path, the_fixture().tokens_in(c.headers), "{}");
        EXPECT_EQ(handler_runs - runs, c.runs ? 1 : 0) << c.what;
        EXPECT_EQ(status_of(reply), c.status) << c.what;
        EXPECT_EQ(the_fixture().notes(), notes + (c.stored ? 1 : 0)) << c.what;
        if (c.status == 401) {
            EXPECT_EQ(body_of(reply), c.path == "/write" ? bad_token : no_session) << c.what;
        }
        EXPECT_EQ(header_of(reply, "Set-Cookie"), "") << c.what;
    }
}

}  // namespace
}  // namespace tally::shell
