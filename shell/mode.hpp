#pragma once
// The service's mode (TALLY_MODE, read by shell/settings.hpp): verbose writes the start-up and event
// notices; quiet writes none, and its two values ("release" and "test") behave alike everywhere.

namespace tally::shell {

enum class mode { verbose, quiet };

}  // namespace tally::shell
