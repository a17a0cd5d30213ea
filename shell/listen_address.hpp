#pragma once
// An address to listen on, HOST:PORT, as a setting gives it (TALLY_LISTEN, shell/settings.hpp). Unset
// (or empty) it is localhost:8080, the loopback address; a value names another host or port. HOST is
// a host name, an IPv4 address or an IPv6 address in brackets ([::1]:8080); it is resolved when the
// service listens.

#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tally::shell {

struct listen_address {
    std::string host;  // as the resolver takes it: a name, or an address without brackets
    std::string port;  // decimal, 1 to 65535

    // HOST:PORT as it was given ("localhost:8080", "[::1]:8080"), for the notice before listening.
    std::string text() const;
};

// `value` is the value of the setting `variable`, or nullptr when it is not set. A value that is no
// HOST:PORT gives the one line that stops the start, naming the variable, the value and what is wrong.
base::expected<listen_address, std::string> listen_address_from(std::string_view variable, const char* value);

}  // namespace tally::shell
