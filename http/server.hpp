#pragma once
// The HTTP/1.x server: a listening TCP socket, an accept loop on the calling thread, and threads that
// serve the connections. A connection waits without a thread (idle_waiter::heads()) until a whole
// head has come: its first one from its accept, and later ones once 50 ms have passed after a reply
// without the next; a body of a declared length of up to 64 KiB is gathered the same way. Then its
// requests are served one after another on a thread of the worker pool (an idle one, else a new
// one: no upper bound on how many run at once, and a connection for which no thread can be made is
// refused with 503). The limits of client_limits.hpp hold for every connection: time for a head, pauses in
// a body, a peer that does not read, idle connections, and the bytes of heads in flight. What a
// peer sees of requests and replies is in connection.hpp and reply.hpp.

#include <sys/socket.h>

#include "base/expected.hpp"
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http/client_limits.hpp"
#include "http/handler.hpp"

namespace tally::http {

// Why listening or accepting failed: "listen tcp 127.0.0.1:8080: bind: address already in use".
struct listen_error {
    std::string text;
};

class server {
public:
    explicit server(handler h, const client_limits& limits = {});
    // Stops listening. Connections in progress keep their threads and the handler until they end.
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Resolves `host`, takes the first IPv4 address among the results (else the first address),
    // binds `port` there and listens. Also makes a peer that went away unable to kill the process
    // (SIGPIPE is ignored from here on), and raises the process's soft limit of open descriptors to
    // its hard limit: every connection, idle or not, holds one.
    base::expected<void, listen_error> listen(std::string_view host, std::string_view port);

    // The bound port (useful after listening on "0"). Requires: listen() succeeded.
    unsigned short local_port() const;
    // The bound address and port, as getsockname(2) gives them. Requires: listen() succeeded.
    sockaddr_storage local_address() const;

    // Accepts connections until an accept fails for good, and gives that failure back. Out of
    // descriptors, the waiting peer is accepted on a descriptor kept in reserve and closed at once, so
    // that it is refused rather than left waiting; the error log says so at most once a second:
    // "http: Accept error: <text>; refused 1 connection" (or "refused <n> connections since the last
    // report"). Other temporary failures (out of buffers or threads, an aborted handshake, ...) go to
    // the error log as "http: Accept error: <text>; retrying in 5ms" and are retried after a pause that
    // doubles with each further failure in a row, up to 1s. Requires: listen() succeeded.
    listen_error serve();

    // listen(), then serve(): the start-up order's last step.
    listen_error run(std::string_view host, std::string_view port);

    // The bytes that its connections hold for heads now (against client_limits::head_bytes). For tests.
    std::size_t head_bytes_in_use() const;

    // Makes serve() return "http: Server closed" soon after, from any thread. For tests and tools.
    void shutdown();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace tally::http
