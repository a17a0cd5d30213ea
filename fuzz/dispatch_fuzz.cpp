// Arbitrary bytes as one connection's input, read by the server and dispatched by the engine: route
// matching on decoded paths, trailing-slash redirects with forwarded prefixes, the unknown-route
// reply, the two layers, body binding with its 400, JSON replies, raised failures before and after a
// reply, and a static mount that must never serve what lies outside its directory. With the layers of
// sessions: the origin guard, the JSON body guard and the session gate, which read the Origin,
// Referer, Host, X-Forwarded-Host, Content-Type, Cookie and Authorization headers and look sessions
// and API tokens up in a database file of the target's own; no guarded handler may run without a
// live token in the input, no guarded file leave without a live session's (an API token never opens
// it), and every Set-Cookie is the session cookie's. The peer is a trusted proxy, so that the log
// line and the origin read forwarding headers as with TALLY_TRUSTED_PROXIES.
//
// The first byte picks how many bytes each read hands out, as in the server's own fuzz target.

#include <sodium.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "accounts/api_tokens.hpp"
#include "accounts/session_store.hpp"
#include "accounts/session_token.hpp"
#include "http/byte_stream.hpp"
#include "http/connection.hpp"
#include "main/records.hpp"
#include "shell/binding.hpp"
#include "shell/engine.hpp"
#include "shell/frontend.hpp"
#include "shell/json_body_guard.hpp"
#include "shell/json_reply.hpp"
#include "shell/origin_guard.hpp"
#include "shell/proxy_trust.hpp"
#include "shell/raised.hpp"
#include "shell/session_gate.hpp"

namespace {

using namespace tally;

constexpr std::string_view secret = "SECRET-OUTSIDE-THE-MOUNT";
constexpr std::string_view names_secret = "NAMES-BEHIND-THE-GATE";
// tokens of a session's form (43 characters of base64url for 32 bytes), which the seeds carry
constexpr std::string_view live_token = "fuzz-live-token___________________________A";
// a session that every request renews: a trigger keeps it due
constexpr std::string_view renewed_token = "fuzz-renewed-token________________________A";
// a script's API token, which the JSON routes' gate takes and the names file's does not
constexpr std::string_view api_token = "tally_fuzz-api-token____________________________A";

template <class R>
void bind_and_echo(shell::context& c) {
    R record;
    if (!shell::bind_body(c, record)) {
        shell::json_reply(c, 400, record);
        return;
    }
    shell::json_reply(c, 200, record);
}

// The users ann (7) and bob (8), with the sessions of the two tokens, in a file of the target's own.
accounts::session_store& the_sessions(const std::filesystem::path& root) {
    if (sodium_init() < 0) __builtin_trap();
    static store::db_handle db("sqlite3", (root / "data.db").string());
    const std::string live = *accounts::session_token_digest(live_token);
    const std::string renewed = *accounts::session_token_digest(renewed_token);
    const std::string api = *accounts::api_token_digest(api_token);
    // one write each: a write's statements are all compiled before the first runs
    for (const store::write_step& step : std::initializer_list<store::write_step>{
             {"CREATE TABLE users (uid INTEGER PRIMARY KEY, name TEXT, password TEXT, role TEXT)", {}},
             {"INSERT INTO users VALUES (7, 'ann', 'pw', 'member'), (8, 'bob', 'pw', 'admin')", {}},
             {"CREATE TABLE sessions (id TEXT PRIMARY KEY, uid INTEGER, created INTEGER, expires INTEGER) WITHOUT ROWID", {}},
             {"INSERT INTO sessions VALUES (?, 7, 0, 1 << 40), (?, 8, 0, 0)", {live, renewed}},
             {"CREATE TRIGGER stays_due AFTER UPDATE ON sessions WHEN NEW.uid = 8 BEGIN "
              "UPDATE sessions SET expires = unixepoch() + 86400 WHERE id = NEW.id; END", {}},
             {"UPDATE sessions SET expires = 1 WHERE uid = 8", {}},
             {"CREATE TABLE api_tokens (id INTEGER PRIMARY KEY, hash TEXT, uid INTEGER, name TEXT, created INTEGER, expires INTEGER)", {}},
             {"INSERT INTO api_tokens (hash, uid, name, created, expires) VALUES (?, 7, 'fuzz', 0, NULL)", {api}},
         })
        if (!db.write(step.sql, step.args)) __builtin_trap();
    static accounts::session_store sessions(db);
    return sessions;
}

// Behind the gate: runs only with a session's user.
void guarded(shell::context& c) {
    if (!c.user()) __builtin_trap();
    bind_and_echo<historyData>(c);
}

void list_two(shell::context& c) {
    taskArray tasks{std::vector<task>{{1, "a<b>&", 5}, {2, std::string("\xff\x00\xe2\x80\xa8", 5), -7}}};
    shell::json_reply(c, 200, tasks);
}
void raise_value(shell::context&) { throw shell::raised(std::string("raised on purpose")); }
void raise_after_reply(shell::context& c) {
    shell::json_reply(c, 404, loginInput{});
    throw shell::raised(std::string("raised after the reply"));
}
void raise_empty(shell::context& c) {
    c.set_status(304);
    throw shell::raised();
}

shell::engine& the_engine() {
    static shell::engine* e = [] {
        // a mount over a directory of its own, with a secret file beside it
        auto root = std::filesystem::temp_directory_path() / ("tally-dispatch-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "public" / "sub");
        std::ofstream(root / "public" / "app.js") << "console.log(1);\n";
        // past what a reply holds back, so that it leaves from the file
        std::ofstream(root / "public" / "big.js") << std::string(5000, 'x');
        std::ofstream(root / "public" / "sub" / "index.html") << "<p>sub</p>\n";
        std::ofstream(root / "secret.txt") << secret;
        std::ofstream(root / "public" / "names.json") << names_secret;
        accounts::session_store& sessions = the_sessions(root);
        auto* engine = new shell::engine(shell::mode::quiet, {shell::forwarding::trusting(*shell::parse_ip_blocks("192.0.2.0/24")), true});
        engine->add_route("POST", "/login", bind_and_echo<loginInput>, "login");
        engine->add_route("POST", "/completeTask", bind_and_echo<historyData>, "completeTask");
        engine->add_route("POST", "/addTask", bind_and_echo<task>, "addTask");
        engine->add_route("GET", "/getTasks", list_two, "getTasks");
        engine->add_route("GET", "/getHistory", raise_value, "getHistory");
        engine->add_route("GET", "/", raise_after_reply, "page");
        engine->add_route("PUT", "/empty", raise_empty, "empty");
        engine->add_route("POST", "/guarded", guarded, "guarded",
                          {shell::make_origin_guard(), shell::make_json_body_guard(),
                           shell::make_session_gate(sessions, shell::accepted::session_or_token)});
        engine->add_route("GET", "/guarded", guarded, "guarded", {shell::make_session_gate(sessions, shell::accepted::session_or_token)});
        shell::mount_static(*engine, "/scripts", root / "public",
                            {shell::make_session_gate(sessions, shell::accepted::session, shell::files_named({"/names.json"}))});
        return engine;
    }();
    return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    shell::engine& engine = the_engine();
    std::size_t chunk = data[0] == 0 ? 65536 : data[0];
    http::memory_stream stream(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), chunk);
    http::serve_connection(
        stream, [&engine](http::request& req, http::response_writer& w) { engine.serve(req, w); }, "192.0.2.1:4321");
    const std::string& out = stream.output();
    if (!out.empty() && !out.starts_with("HTTP/1.1 ")) __builtin_trap();
    if (out.find(secret) != std::string::npos) __builtin_trap();  // a mount served a file outside itself
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    // the guarded file left without a live token in the request
    if (out.find(names_secret) != std::string::npos && in.find(live_token) == std::string_view::npos &&
        in.find(renewed_token) == std::string_view::npos)
        __builtin_trap();
    for (std::size_t at = out.find("\r\nSet-Cookie: "); at != std::string::npos; at = out.find("\r\nSet-Cookie: ", at + 1)) {
        const std::string_view line = std::string_view(out).substr(at + 2, out.find("\r\n", at + 2) - at - 2);
        if (!line.starts_with("Set-Cookie: tally-session=") && !line.starts_with("Set-Cookie: __Host-tally-session="))
            __builtin_trap();
        if (line.find("; Path=/; Max-Age=") == std::string_view::npos || line.find("; HttpOnly; SameSite=Strict") == std::string_view::npos)
            __builtin_trap();
        if (line.starts_with("Set-Cookie: __Host-") && !line.ends_with("; Secure")) __builtin_trap();
    }
    return 0;
}
