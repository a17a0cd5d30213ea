/*
 * Passes readiness and liveness on to systemd; a detached thread asks the probe before each ping.
 */
#include "main/service_manager.hpp"

#include <systemd/sd-daemon.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "base/error_log.hpp"

namespace tally {

void notify_ready() { (void)sd_notify(0, "READY=1"); }

void start_watchdog(liveness_probe alive) {
    std::uint64_t interval_us = 0;
    // Zero means that no watchdog is asked for, a negative result an error; neither starts the
    // thread.
    if (sd_watchdog_enabled(0, &interval_us) <= 0 || interval_us == 0) return;
    // The probe's own time adds to this pause: of a 30 s interval, 15 s are left for it.
    const auto pause = std::chrono::microseconds(interval_us / 2);
    std::thread([alive = std::move(alive), pause] {
        base::log_throttle failures;
        for (;;) {
            if (std::optional<std::string> why = alive()) {
                if (failures.pass() > 0) base::log_error("watchdog: no ping: " + *why);
            } else {
                (void)sd_notify(0, "WATCHDOG=1");
            }
            std::this_thread::sleep_for(pause);
        }
    }).detach();
}

}  // namespace tally
