#pragma once
// The recovery layer, second member of every chain: it runs the rest of the chain under a guard and
// turns a raised failure into a recovery report and a 500. An empty failure ends quietly.

#include "shell/context.hpp"

namespace tally::shell {

handler make_recovery_layer();

}  // namespace tally::shell
