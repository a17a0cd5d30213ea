// Arbitrary bytes as one connection's input, read by the server and dispatched by the engine: route
// matching on decoded paths, trailing-slash redirects with forwarded prefixes, the unknown-route
// reply, the two layers, body binding with its 400, JSON replies, raised failures before and after a
// reply, and a static mount that must never serve what lies outside its directory. With the layers of
// sessions: the JSON body guard and the session gate, which read the Content-Type and Cookie headers;
// no guarded handler may run, and no guarded file leave, without the one live token in the input,
// and every Set-Cookie is the session cookie's.
//
// The first byte picks how many bytes each read hands out, as in the server's own fuzz target.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "http/byte_stream.hpp"
#include "http/connection.hpp"
#include "main/records.hpp"
#include "shell/binding.hpp"
#include "shell/engine.hpp"
#include "shell/frontend.hpp"
#include "shell/json_body_guard.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"
#include "shell/session_gate.hpp"

namespace {

using namespace tally;

constexpr std::string_view secret = "SECRET-OUTSIDE-THE-MOUNT";
constexpr std::string_view names_secret = "NAMES-BEHIND-THE-GATE";
constexpr std::string_view live_token = "fuzz-live-token";

template <class R>
void bind_and_echo(shell::context& c) {
    R record;
    if (!shell::bind_body(c, record)) {
        shell::json_reply(c, 400, record);
        return;
    }
    shell::json_reply(c, 200, record);
}

std::optional<shell::live_session> find_session(std::string_view token) {
    if (token == live_token) return shell::live_session{{7, "ann", "member"}, std::nullopt};
    if (token == "fuzz-renewed-token") return shell::live_session{{8, "bob", "admin"}, 60};
    return std::nullopt;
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
        auto* engine = new shell::engine(shell::mode::quiet);
        engine->add_route("POST", "/login", bind_and_echo<loginInput>, "login");
        engine->add_route("POST", "/completeTask", bind_and_echo<historyData>, "completeTask");
        engine->add_route("POST", "/addTask", bind_and_echo<task>, "addTask");
        engine->add_route("GET", "/getTasks", list_two, "getTasks");
        engine->add_route("GET", "/getHistory", raise_value, "getHistory");
        engine->add_route("GET", "/", raise_after_reply, "page");
        engine->add_route("PUT", "/empty", raise_empty, "empty");
        engine->add_route("POST", "/guarded", guarded, "guarded",
                          {shell::make_json_body_guard(), shell::make_session_gate(find_session)});
        engine->add_route("GET", "/guarded", guarded, "guarded", {shell::make_session_gate(find_session)});
        shell::mount_static(*engine, "/scripts", root / "public",
                            {shell::make_session_gate(find_session, shell::files_named({"/names.json"}))});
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
    // the guarded file left without the live token in the request
    if (out.find(names_secret) != std::string::npos && in.find(live_token) == std::string_view::npos) __builtin_trap();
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
