#pragma once
// Whether a server still takes connections, asked from outside its accept loop, as a service
// manager's watchdog asks: a connection to the server's own address that sends nothing and is closed
// by the server once its peer has half-closed it. That passes the accept loop, a thread's turn and
// the close, and leaves no request behind, so no log line. It costs a descriptor for a moment.

#include <sys/socket.h>

#include <chrono>
#include <string>

#include "base/expected.hpp"
#include "http/server.hpp"

namespace tally::http {

class accept_probe {
public:
    // Keeps the address of `listening` only (an address of every interface is reached over the
    // loopback), so the probe may outlive the server. Requires: `listening` listens.
    explicit accept_probe(const server& listening);

    // Nothing when the server closed the probe's connection within `limit`; else what went wrong
    // ("no answer within 5000 ms", "connect: connection refused"). Thread-safe.
    base::expected<void, std::string> answers_within(std::chrono::milliseconds limit) const;

private:
    sockaddr_storage address_{};
};

}  // namespace tally::http
