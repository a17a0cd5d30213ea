#pragma once
// What the admin listener (shell/admin_listener.hpp) asks of the service: whether it is ready, and
// the counts that only the database knows, for /metrics.

#include "main/services.hpp"
#include "shell/admin_listener.hpp"

namespace tally {

// Requires: `s` and what it refers to outlive the listener (the whole process).
shell::admin_probes admin_probes_of(const services& s);

}  // namespace tally
