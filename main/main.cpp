// Tally: start-up in its fixed order, then serve on localhost:8080 (or where TALLY_LISTEN says) until
// listening fails.

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "main/database.hpp"
#include "main/handlers.hpp"
#include "main/session_routes.hpp"
#include "shell/client_limits_setting.hpp"
#include "shell/engine.hpp"
#include "shell/frontend.hpp"
#include "shell/listen_address.hpp"
#include "shell/mode.hpp"
#include "shell/notices.hpp"
#include "shell/sessions_setting.hpp"

namespace tally {
namespace {

constexpr int exit_start_stopped = 2;
// Listening failed or stopped: a supervisor must not take that for a clean stop.
constexpr int exit_listening_failed = 1;

int start() {
    auto m = shell::mode_from(std::getenv(shell::mode_variable));
    if (!m) {
        std::fprintf(stderr, "%s\n", m.error().c_str());
        return exit_start_stopped;
    }
    auto address = shell::listen_address_from(std::getenv(shell::listen_variable));
    if (!address) {
        std::fprintf(stderr, "%s\n", address.error().c_str());
        return exit_start_stopped;
    }
    auto sessions = shell::sessions_from(std::getenv(shell::sessions_variable));
    if (!sessions) {
        std::fprintf(stderr, "%s\n", sessions.error().c_str());
        return exit_start_stopped;
    }
    auto limits = shell::client_limits_from(std::getenv(shell::client_limits_variable));
    if (!limits) {
        std::fprintf(stderr, "%s\n", limits.error().c_str());
        return exit_start_stopped;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "tally: libsodium cannot be initialised\n");
        return exit_start_stopped;
    }

    // for the whole process, as the old connections' threads may still use it after listening stops;
    // the handlers reach it only through their routes
    static store::db_handle db(db_driver, db_data_source);

    shell::engine engine(*m);
    // with sessions, what their handlers share: for the whole process too
    static std::optional<session_services> services;
    if (*sessions == shell::sessions::on) {
        services.emplace(db);
        // the service makes no table: a file without this one is told how to get it, once, at start
        if (auto table = services->sessions.check_table(); !table) {
            std::fprintf(stderr, "tally: %s is on, but the sessions table of %s cannot be read: %s (tally-admin upgrade adds it)\n",
                         shell::sessions_variable, db_data_source, table.error().text.c_str());
            return exit_start_stopped;
        }
        add_session_routes(engine, db, *services);
    } else {
        add_json_routes(engine, db);
    }

    auto templates = shell::load_frontend_templates(*m, shell::frontend_directory);
    if (!templates) {
        std::fprintf(stderr, "tally: cannot load the front end's templates: %s\n", templates.error().c_str());
        return exit_start_stopped;
    }
    engine.add_route("GET", "/", shell::make_page_handler(*m, std::move(*templates), shell::frontend_directory),
                     "tally::shell::make_page_handler(page)");
    shell::mount_static(engine, "/frontend", "./frontend");
    shell::mount_static(engine, "/scripts", "./scripts", services ? scripts_guards(*services) : shell::chain{});

    http::listen_error failure = engine.run(*address, *limits);
    if (*m == shell::mode::verbose) shell::notice_listen_failure(failure.text);
    std::fprintf(stderr, "tally: %s\n", failure.text.c_str());
    return exit_listening_failed;
}

}  // namespace
}  // namespace tally

int main() { return tally::start(); }
