#pragma once
// The recovery layer, second member of every chain: it runs the rest of the chain under a guard and
// turns a raised failure into a recovery report and a 500. An empty failure ends quietly.

#include "shell/context.hpp"

namespace tally::shell {

// With `limited` (sessions on, where a client may aim at failures), at most 10 reports a second are
// written, and the next one that passes is preceded by a line that counts those held back; the
// request is answered 500 all the same.
handler make_recovery_layer(bool limited = false);

}  // namespace tally::shell
