// Tally: start-up in its fixed order, then serve on localhost:8080 (or where TALLY_LISTEN says) until
// listening fails.

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "accounts/required_tables.hpp"
#include "http/accept_probe.hpp"
#include "main/admin_probes.hpp"
#include "main/command_line.hpp"
#include "main/database.hpp"
#include "main/routes.hpp"
#include "main/service_manager.hpp"
#include "main/services.hpp"
#include "shell/admin_listener.hpp"
#include "shell/engine.hpp"
#include "shell/frontend.hpp"
#include "shell/notices.hpp"
#include "shell/settings.hpp"
#include "store/change_watcher.hpp"

namespace tally {
namespace {

constexpr int exit_start_stopped = 2;
// Listening failed or stopped: a supervisor must not take that for a clean stop.
constexpr int exit_listening_failed = 1;
// How long the watchdog's probe waits for the listener: far more than a loaded service needs.
constexpr std::chrono::seconds watchdog_probe_limit{5};

// What to do about a needed table that cannot be read: a damaged file is restored (upgrade refuses
// one), any other is moved to the version that has the table.
const char* advice_for(const store::store_error& why) {
    if (store::damaged_file(why))
        return "the file is damaged: tally-admin restore BACKUP puts the last good backup in its place";
    return "tally-admin upgrade adds it";
}

int start() {
    auto settings = shell::read_settings(std::getenv);
    if (!settings) {
        std::fprintf(stderr, "%s\n", settings.error().line.c_str());
        return settings.error().exit_status;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "tally: libsodium cannot be initialised\n");
        return exit_start_stopped;
    }

    // for the whole process, as the old connections' threads may still use it after listening stops;
    // the handlers reach it only through their routes
    static store::db_handle db(db_driver, db_data_source);

    shell::engine engine(settings->mode, {shell::forwarding::trusting(settings->trusted_proxies),
                                          settings->sessions == shell::sessions::on});
    // with sessions, what their checks share: for the whole process too
    static std::optional<session_services> sessions;
    if (settings->sessions == shell::sessions::on) {
        sessions.emplace(db);
        // the service makes no table: a file without one it needs is told how to get it, once, at start
        if (auto tables = accounts::check_required_tables(db); !tables) {
            std::fprintf(stderr, "tally: %s is on, but the %s table of %s cannot be read: %s (%s)\n", shell::sessions_variable,
                         tables.error().table.c_str(), db_data_source, tables.error().error.text.c_str(),
                         advice_for(tables.error().error));
            return exit_start_stopped;
        }
    }
    static kept_state kept;
    static const services handled{db, kept, sessions ? &*sessions : nullptr};
    add_json_routes(engine, handled);
    // with sessions, the changes go out to the streams as they come; what the file holds now is
    // where the watching starts, before anyone can ask
    static std::optional<store::change_watcher> watcher;
    if (sessions) {
        db.changes().look_now();
        watcher.emplace(db.changes(), std::vector<store::change_watcher::listener>{
                                          [](std::uint64_t last, unsigned tables) { sessions->streams.changed(last, tables); }});
    }

    auto templates = shell::load_frontend_templates(settings->mode, shell::frontend_directory);
    if (!templates) {
        std::fprintf(stderr, "tally: cannot load the front end's templates: %s\n", templates.error().c_str());
        return exit_start_stopped;
    }
    engine.add_route("GET", "/", shell::make_page_handler(settings->mode, std::move(*templates), shell::frontend_directory),
                     "tally::shell::make_page_handler(page)");
    shell::mount_static(engine, "/frontend", "./frontend");
    shell::mount_static(engine, "/scripts", "./scripts", scripts_guards(handled));

    if (settings->admin_listen)
        if (auto started = shell::start_admin_listener(*settings->admin_listen, admin_probes_of(handled)); !started) {
            std::fprintf(stderr, "tally: %s: %s\n", shell::admin_listen_variable, started.error().text.c_str());
            return exit_listening_failed;
        }

    http::listen_error failure = engine.run(settings->listen, settings->client_limits, [](const http::server& listening) {
        notify_ready();
        // alive while the listener takes connections and the store lends one: either hung stops the pings
        start_watchdog([probe = http::accept_probe(listening)]() -> std::optional<std::string> {
            if (auto answered = probe.answers_within(watchdog_probe_limit); !answered) return "the listener: " + answered.error();
            (void)db.query("SELECT 1");  // an answer of any kind will do: the database's health is for /readyz
            return std::nullopt;
        });
    });
    if (settings->mode == shell::mode::verbose) shell::notice_listen_failure(failure.text);
    std::fprintf(stderr, "tally: %s\n", failure.text.c_str());
    return exit_listening_failed;
}

}  // namespace
}  // namespace tally

int main(int argc, char** argv) {
    if (auto answered = tally::answer_command_line(argc, argv)) return *answered;
    return tally::start();
}
