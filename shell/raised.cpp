#include "shell/raised.hpp"

#include "store/store_error.hpp"

namespace tally::shell {

// Capturing skips this constructor's own frame, so the trace starts at the function that raised.
// An empty failure is never reported, so it needs no trace.
raised::raised() = default;
raised::raised(const store::store_error& e) : value_(e.text), trace_(trace::capture(1)) {}
raised::raised(std::string value_text) : value_(std::move(value_text)), trace_(trace::capture(1)) {}

}  // namespace tally::shell
