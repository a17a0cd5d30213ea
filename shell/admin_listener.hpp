#pragma once
// The admin listener (TALLY_ADMIN_LISTEN=HOST:PORT): health, readiness and metrics on an address of
// their own, so that a monitor, a container's health check or a proxy reaches them and nothing of the
// ledger, and the service's own routes (and their 404s) stay as they are. It writes no request log
// line and knows no session: put it where only the machine, or the monitor's network, reaches it.
//   GET /healthz   200 "ok": the process answers
//   GET /readyz    200 "ready", or 503 "not ready: WHY": the database opens, and its schema is the
//                  version that this build expects
//   GET /metrics   200: every count of base/metrics.hpp in the Prometheus text format
// HEAD is GET without the body; another method on these paths gets 405 with Allow; another path 404.
// Every reply is text, marked Cache-Control: no-store.

#include <functional>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/metrics.hpp"
#include "http/handler.hpp"
#include "http/server.hpp"
#include "shell/listen_address.hpp"

namespace tally::shell {

struct admin_probes {
    // Why the service is not ready ("the database is at schema version 3, ..."), or nothing.
    std::function<std::optional<std::string>()> not_ready;
    // What the database says for /metrics.
    std::function<base::metrics::stored_counts()> stored;
};

// The listener's requests answered with `probes`, which the handler keeps.
http::handler make_admin_handler(admin_probes probes);

// Listens on `where` and serves there on a thread of its own for the rest of the process; a failure
// to listen is given back ("listen tcp 127.0.0.1:8081: bind: address already in use") and nothing
// runs. Should serving stop later, the error log says so once, and the service goes on without it.
base::expected<void, http::listen_error> start_admin_listener(const listen_address& where, admin_probes probes);

}  // namespace tally::shell
