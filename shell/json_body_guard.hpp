#pragma once
// The JSON body guard: a layer, on every POST route when sessions are on, that refuses a request
// whose Content-Type is not JSON (application/json, parameters allowed) with 415 before any handler
// runs. A form on another site can send only urlencoded, multipart or plain-text bodies, none of them
// without a preflight as JSON, so no cross-site form reaches a handler, whatever a browser does with
// cookies.

#include "shell/context.hpp"

namespace tally::shell {

handler make_json_body_guard();

}  // namespace tally::shell
