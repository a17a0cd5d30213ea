#pragma once
// The request log layer, first member of every chain: after the rest of the chain has run it writes one
// line for the request on standard output, in one write, so lines of concurrent requests never mix.

#include "shell/context.hpp"

namespace tally::shell {

handler make_request_log_layer(bool colour);

}  // namespace tally::shell
