#pragma once
// What the service tells systemd (sd_notify(3), for the unit's Type=notify): READY=1 once it
// listens, and, when the unit keeps a watchdog (WatchdogSec=, handed over as WATCHDOG_USEC),
// WATCHDOG=1 every half of that interval while a probe finds the service alive. A service that hangs
// then stops the pings, and systemd restarts it. Without a manager (NOTIFY_SOCKET unset: a terminal,
// a container, the tests) each notice is nothing.

#include <functional>
#include <optional>
#include <string>

namespace tally {

void notify_ready();

// Why the service is not alive now, or nothing; it may take long: a probe that hangs sends no ping.
using liveness_probe = std::function<std::optional<std::string>()>;

// With a watchdog asked for, starts a thread for the rest of the process that probes and pings; a
// probe that fails writes one line on the error log (at most one a second) and sends no ping.
void start_watchdog(liveness_probe alive);

}  // namespace tally
