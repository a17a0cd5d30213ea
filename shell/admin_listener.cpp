/*
 * Serves liveness, readiness and metrics through an HTTP server of its own. The handler owns the
 * probes and calls them afresh for each request that needs them, keeping no result between
 * requests. Starting binds the address on the caller's thread, so a failure comes back directly,
 * and only then hands the server to a detached thread.
 */
#include "shell/admin_listener.hpp"

#include <memory>
#include <string_view>
#include <thread>

#include "base/error_log.hpp"

namespace tally::shell {
namespace {

void answer(http::response_writer& reply, int status, std::string_view content_type, std::string_view body) {
    reply.header().set("Content-Type", std::string(content_type));
    reply.header().set("Cache-Control", "no-store");
    reply.write_header(status);
    (void)reply.write_final(body);  // a scraper that went away has nothing more to be told
}

constexpr std::string_view plain_text = "text/plain; charset=utf-8";

}  // namespace

http::handler make_admin_handler(admin_probes probes) {
    return [probes = std::move(probes)](http::request& req, http::response_writer& reply) {
        // The path is judged before the method, so a POST to an unknown path gets 404, not 405.
        const bool known = req.path == "/healthz" || req.path == "/readyz" || req.path == "/metrics";
        if (!known) {
            answer(reply, 404, plain_text, "404 page not found");
            return;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            reply.header().set("Allow", "GET, HEAD");
            answer(reply, 405, plain_text, "405 method not allowed\n");
            return;
        }
        if (req.path == "/healthz") {
            answer(reply, 200, plain_text, "ok\n");
        } else if (req.path == "/readyz") {
            // An unset probe counts as ready; calling an empty std::function would throw.
            if (std::optional<std::string> why = probes.not_ready ? probes.not_ready() : std::nullopt)
                answer(reply, 503, plain_text, "not ready: " + *why + "\n");
            else
                answer(reply, 200, plain_text, "ready\n");
        } else {
            const base::metrics::stored_counts stored = probes.stored ? probes.stored() : base::metrics::stored_counts{};
            answer(reply, 200, base::metrics::exposition_type, base::metrics::routes().exposition(stored));
        }
    };
}

base::expected<void, http::listen_error> start_admin_listener(const listen_address& where, admin_probes probes) {
    // for the whole process, as the service's own listener is
    auto* server = new http::server(make_admin_handler(std::move(probes)));
    // On failure no thread has the server yet, so it is deleted here. After success it must stay
    // alive, because the detached thread goes on using it.
    if (auto listening = server->listen(where.host, where.port); !listening) {
        delete server;
        return base::unexpected(std::move(listening.error()));
    }
    std::thread([server] {
        const http::listen_error stopped = server->serve();
        base::log_error("admin: the listener stopped: " + stopped.text);
    }).detach();
    return {};
}

}  // namespace tally::shell
