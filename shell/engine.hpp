#pragma once
// The HTTP engine: the route table with the request log layer and the recovery layer in front of
// every handler, dispatch on the percent-decoded path, the trailing-slash redirect and the
// unknown-route reply. Built and filled by the start-up on the main thread; read-only once it runs,
// so every connection's thread may dispatch at once.

#include <functional>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "http/server.hpp"
#include "shell/listen_address.hpp"
#include "shell/mode.hpp"
#include "shell/proxy_trust.hpp"
#include "shell/router.hpp"

namespace tally::shell {

struct engine_options {
    // whose forwarding headers count, for the log line and for what decides
    shell::forwarding forwarding;
    // recovery reports at most 10 a second, with a count of those held back (sessions on)
    bool limit_reports = false;
};

class engine {
public:
    // Verbose mode writes the two engine-creation notices here. The request log layer settles here,
    // once, whether it writes colours.
    explicit engine(shell::mode m, engine_options o = {});

    shell::mode mode() const { return mode_; }

    // Registers `h` for `method` and `path` behind the two layers and then `guards`, in order (the
    // layers that only some routes have, such as the session gate); verbose mode writes the route
    // notice naming `handler_name`.
    void add_route(std::string method, std::string path, handler h, std::string_view handler_name, chain guards = {});

    // Serves one request on the calling thread.
    void serve(http::request& req, http::response_writer& reply) const;

    // Listens on `where` and serves until listening fails, holding clients to `limits`; gives back
    // that failure. `listening`, when given, runs on this thread once the socket listens, before the
    // first connection is accepted (the readiness notice to the service manager), with the server,
    // which lives until run returns.
    http::listen_error run(const listen_address& where, const http::client_limits& limits = {},
                           const std::function<void(const http::server&)>& listening = {}) const;

private:
    void redirect_trailing_slash(http::request& req, http::response_writer& reply) const;
    void unknown_route(http::request& req, http::response_writer& reply) const;

    shell::mode mode_;
    shell::forwarding forwarding_;
    bool colour_;
    handler request_log_;
    handler recovery_;
    chain layers_only_;
    router routes_;
};

}  // namespace tally::shell
