/*
 * Matches each request to a route and runs that route's chain in a context of its own. A request
 * without a route is redirected if a changed trailing slash would match, and otherwise gets a 404
 * that still passes through the two layers. Routes are added before run, which then blocks while
 * the server hands requests to serve.
 */
#include "shell/engine.hpp"

#include "shell/colours.hpp"
#include "shell/notices.hpp"
#include "shell/recovery.hpp"
#include "shell/redirect.hpp"
#include "shell/request_log.hpp"

namespace tally::shell {

// The initialisers rely on the order of the members in the class: the log layer needs the colour
// answer, and the chain for unknown routes copies both finished layers.
engine::engine(shell::mode m, engine_options o)
    : mode_(m),
      forwarding_(std::move(o.forwarding)),
      colour_(stdout_wants_colour()),
      request_log_(make_request_log_layer(colour_)),
      recovery_(make_recovery_layer(o.limit_reports)),
      layers_only_{request_log_, recovery_} {
    if (mode_ == mode::verbose) notice_engine_created();
}

void engine::add_route(std::string method, std::string path, handler h, std::string_view handler_name, chain guards) {
    chain members{request_log_, recovery_};
    for (handler& g : guards) members.push_back(std::move(g));
    members.push_back(std::move(h));
    // The count covers the two layers, the guards and the handler, so a route with one guard
    // reports 4. This and the next statement read the method and path before they are moved into
    // the route.
    if (mode_ == mode::verbose) notice_route(method, path, handler_name, members.size());
    base::metrics::route_counts& counts = base::metrics::routes().add_route(method, path);
    routes_.add(route{std::move(method), std::move(path), std::move(members), &counts});
}

void engine::serve(http::request& req, http::response_writer& reply) const {
    if (auto found = routes_.match(req.method, req.path)) {
        context c(req, reply, mode_, &forwarding_);
        c.set_filepath(std::move(found->filepath));
        c.set_counts(found->matched->counts);
        c.run(found->matched->members);
        // a handler that wrote nothing answers with the status it set, 200 if none
        c.writer().commit();
        return;
    }
    // This path makes no context and runs no chain.
    if (req.method != "CONNECT" && req.path != "/" && routes_.slash_would_match(req.method, req.path)) {
        redirect_trailing_slash(req, reply);
        return;
    }
    unknown_route(req, reply);
}

void engine::redirect_trailing_slash(http::request& req, http::response_writer& reply) const {
    trailing_slash_redirect r = plan_trailing_slash_redirect(req);
    if (mode_ == mode::verbose) notice_redirect(r.status, r.target, r.target_url);
    write_redirect(req, r, reply);
}

void engine::unknown_route(http::request& req, http::response_writer& reply) const {
    context c(req, reply, mode_, &forwarding_);
    c.set_counts(&base::metrics::routes().unknown_route());
    // Set before the chain runs, so that a status other than 404 afterwards shows that a layer
    // chose its own; that status is then sent without the 404 text.
    c.writer().set_status(404);
    c.run(layers_only_);
    reply_writer& w = c.writer();
    if (w.committed()) return;
    if (w.status() != 404) {
        w.commit();
        return;
    }
    w.header().set("Content-Type", "text/plain");
    if (auto written = w.write("404 page not found"); !written && mode_ == mode::verbose)
        notice_unknown_route_write_failed(written.error().text);
}

http::listen_error engine::run(const listen_address& where, const http::client_limits& limits,
                               const std::function<void(const http::server&)>& listening) const {
    if (mode_ == mode::verbose) notice_before_listening(where.text(), forwarding_.logged.trusts_everyone());
    // The server's callback holds a pointer to this engine, which must therefore stay alive and in
    // place until run returns.
    http::server server([this](http::request& req, http::response_writer& reply) { serve(req, reply); }, limits);
    if (auto listened = server.listen(where.host, where.port); !listened) return listened.error();
    if (listening) listening(server);
    return server.serve();
}

}  // namespace tally::shell
