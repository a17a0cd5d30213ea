#pragma once
// The request log layer, first member of every chain: after the rest of the chain has run it writes one
// line for the request on standard output. The whole line goes to one write(2); only when the output
// takes part of it (a full pipe) does the rest follow in further writes, so lines of concurrent
// requests do not mix.

#include "shell/context.hpp"

namespace tally::shell {

handler make_request_log_layer(bool colour);

}  // namespace tally::shell
