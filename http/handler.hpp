#pragma once
// The function the server calls for each request it accepts.

#include <functional>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tally::http {

// Called on the connection's thread; many run at once on different connections. What it leaves
// unwritten the server completes: no final status means 200 with an empty body.
using handler = std::function<void(request&, response_writer&)>;

}  // namespace tally::http
