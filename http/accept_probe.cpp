#include "http/accept_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.hpp"
#include "base/unique_fd.hpp"

namespace tally::http {
namespace {

socklen_t size_of(const sockaddr_storage& a) {
    return a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Waits for `events` on `fd` until `deadline`; gives false when it passed first.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the call that follows says what is wrong
    }
}

}  // namespace

accept_probe::accept_probe(const server& listening) : address_(listening.local_address()) {
    if (address_.ss_family == AF_INET) {
        auto& a = reinterpret_cast<sockaddr_in&>(address_);
        if (a.sin_addr.s_addr == htonl(INADDR_ANY)) a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else if (address_.ss_family == AF_INET6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(address_);
        if (IN6_IS_ADDR_UNSPECIFIED(&a.sin6_addr)) a.sin6_addr = in6addr_loopback;
    }
}

base::expected<void, std::string> accept_probe::answers_within(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string late = "no answer within " + std::to_string(limit.count()) + " ms";
    base::unique_fd fd(::socket(address_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return base::unexpected("socket: " + base::system_error_text(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address_), size_of(address_)) != 0) {
        if (errno != EINPROGRESS) return base::unexpected("connect: " + base::system_error_text(errno));
        if (!wait_for(fd.get(), POLLOUT, deadline)) return base::unexpected(late);
        int error = 0;
        socklen_t size = sizeof error;
        (void)::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) return base::unexpected("connect: " + base::system_error_text(error));
    }
    // the kernel completes a handshake before the accept loop takes it: only the server's close
    // after its end of stream tells that a turn ran
    (void)::shutdown(fd.get(), SHUT_WR);
    for (;;) {
        if (!wait_for(fd.get(), POLLIN, deadline)) return base::unexpected(late);
        char byte;
        const ssize_t n = ::recv(fd.get(), &byte, 1, 0);
        if (n == 0) return {};
        if (n < 0 && errno == EAGAIN) continue;
        if (n < 0) {
            if (errno == ECONNRESET) return {};  // closed, if not gently
            return base::unexpected("recv: " + base::system_error_text(errno));
        }
        // a byte means the server answered something: it is serving
        return {};
    }
}

}  // namespace tally::http
