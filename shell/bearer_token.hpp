#pragma once
// Where a script's token travels: `Authorization: Bearer TOKEN` (RFC 6750, section 2.1). The scheme's
// name goes in any letter case; one or more spaces follow it, then the token as sent. Any other
// scheme is not ours and is left alone: the reverse proxy's basic authentication sends `Basic` on
// every request of a browser behind it.

#include <optional>
#include <string_view>

#include "http/request.hpp"

namespace tally::shell {

// The token of the request's first Authorization field of the Bearer scheme, as sent (it may be
// empty, or of no token's form); nothing when no field is of that scheme.
std::optional<std::string_view> bearer_token(const http::request& req);

}  // namespace tally::shell
