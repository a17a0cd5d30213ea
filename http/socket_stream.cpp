/*
 * Carries reads, writes and file sends over one blocking TCP socket and sorts each system call's
 * outcome into bytes, end of stream, timeout, would-block or error. The calling pattern is shared:
 * EINTR is retried and partial sends go on from where they stopped. Two pieces of state link the
 * methods: the receive timeout that read_some_within() leaves on the socket, which read_some()
 * must wait through, and the flag from set_send_limit(), which lets send_failure() call EAGAIN a
 * timeout. File bytes go by sendfile, with the base class's copy as the fallback. close() comes
 * last, as nothing can be sent after it.
 */
#include "http/socket_stream.hpp"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "base/system_error.hpp"

namespace tally::http {
namespace {

// Waits for `events` on `fd` up to `ms` (-1: no limit); the poll's answer, EINTR retried.
int wait_for(int fd, short events, int ms) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, ms);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

ssize_t socket_stream::receive(char* data, std::size_t size, int flags) {
    for (;;) {
        const ssize_t n = ::recv(socket_.get(), data, size, flags);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// A return of 0 means either at_end or ec, never a timeout. `size` must not be 0: recv would then
// return 0, which reads as the end of the stream.
std::size_t socket_stream::read_some(char* data, std::size_t size, bool& at_end, std::error_code& ec) {
    at_end = false;
    ec.clear();
    for (;;) {
        const ssize_t n = receive(data, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            at_end = true;
            return 0;
        }
        // a receive timeout set for the wait between requests passed: this read waits on
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && receive_timeout_.count() > 0) continue;
        ec = std::error_code(errno, std::system_category());
        return 0;
    }
}

// Polls instead of receiving, so no byte is consumed and the socket's receive timeout plays no
// part. A hang-up or a socket error also ends the poll without setting ec; the next read reports
// it.
void socket_stream::wait_readable(std::error_code& ec) {
    ec.clear();
    if (wait_for(socket_.get(), POLLIN, -1) < 0) ec = std::error_code(errno, std::system_category());
}

std::size_t socket_stream::read_some_within(char* data, std::size_t size, std::chrono::milliseconds limit,
                                           bool& timed_out, bool& at_end, std::error_code& ec) {
    timed_out = false;
    at_end = false;
    ec.clear();
    // A zero timeval would mean no timeout at all, so a limit of 0 or less becomes 1 ms.
    limit = std::max(limit, std::chrono::milliseconds(1));
    if (limit != receive_timeout_) {
        const auto ms = limit.count();
        // Split into whole seconds and microseconds: 1500 ms gives 1 s and 500000 us.
        const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
        if (::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
            ec = std::error_code(errno, std::system_category());
            return 0;
        }
        // Remembered only once the system has accepted it, so a failed setsockopt is tried again
        // on the next call, while an unchanged limit costs no system call.
        receive_timeout_ = limit;
    }
    const ssize_t n = receive(data, size);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
        at_end = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        timed_out = true;
    } else {
        ec = std::error_code(errno, std::system_category());
    }
    return 0;
}

std::size_t socket_stream::read_available(char* data, std::size_t size, bool& would_block, bool& at_end,
                                         std::error_code& ec) {
    would_block = false;
    at_end = false;
    ec.clear();
    // MSG_DONTWAIT holds for this one call; the socket itself stays blocking for the other
    // methods.
    const ssize_t n = receive(data, size, MSG_DONTWAIT);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
        at_end = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        would_block = true;
    } else {
        ec = std::error_code(errno, std::system_category());
    }
    return 0;
}

void socket_stream::set_send_limit(std::chrono::milliseconds limit) {
    const auto ms = std::max<std::int64_t>(limit.count(), 1);
    const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    // If the option could not be set, the flag stays false and EAGAIN is not reported as a
    // timeout.
    send_limited_ = ::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

write_error socket_stream::send_failure(int errno_value) const {
    // a blocking socket's send ends so only when its send timeout passed with nothing taken
    if ((errno_value == EAGAIN || errno_value == EWOULDBLOCK) && send_limited_)
        return write_error{"write tcp " + local_ + "->" + remote_ + ": write: i/o timeout"};
    return write_failure(errno_value);
}

base::expected<std::size_t, write_error> socket_stream::send_available(std::string_view bytes) {
    for (;;) {
        // May take only a part of `bytes`; the caller keeps the rest. MSG_NOSIGNAL turns a send to
        // a closed connection into EPIPE instead of a signal.
        const ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return base::unexpected(write_failure(errno));
    }
}

write_result socket_stream::write_all(std::span<const std::string_view> pieces) {
    std::vector<iovec> left;
    left.reserve(pieces.size());
    for (std::string_view p : pieces) {
        // Empty pieces must stay out: if only such pieces were left, sendmsg would return 0,
        // `first` would not move and the loop would not end. The entries point into the caller's
        // bytes, which are not copied.
        if (!p.empty()) left.push_back(iovec{const_cast<char*>(p.data()), p.size()});
    }
    // a blocking socket takes the whole reply in one send, so a long history costs one system call
    std::size_t first = 0;
    while (first < left.size()) {
        msghdr m{};
        m.msg_iov = left.data() + first;
        // sendmsg refuses more than IOV_MAX entries; those beyond it go in a later turn.
        m.msg_iovlen = std::min<std::size_t>(left.size() - first, IOV_MAX);
        ssize_t n = ::sendmsg(socket_.get(), &m, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::unexpected(send_failure(errno));
        }
        // Moves past what was taken. With pieces of 100 and 50 bytes and n = 120, the first is
        // finished and the second starts 20 bytes in with 30 left.
        while (n > 0) {
            iovec& v = left[first];
            const std::size_t taken = std::min(static_cast<std::size_t>(n), v.iov_len);
            v.iov_base = static_cast<char*>(v.iov_base) + taken;
            v.iov_len -= taken;
            n -= static_cast<ssize_t>(taken);
            if (v.iov_len == 0) ++first;
        }
    }
    return {};
}

base::expected<std::uint64_t, write_error> socket_stream::write_file(std::span<const std::string_view> before, int fd,
                                                                    std::uint64_t offset, std::uint64_t length) {
    for (std::string_view piece : before) {
        while (!piece.empty()) {
            const ssize_t n = ::send(socket_.get(), piece.data(), piece.size(), MSG_MORE | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return base::unexpected(send_failure(errno));
            }
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    std::uint64_t sent = 0;
    while (sent < length) {
        // Worked out anew from `sent` each turn. Given an explicit offset, sendfile leaves the
        // descriptor's own file position alone.
        auto at = static_cast<off_t>(offset + sent);
        // At most 1 GiB is asked for per call, so a 3 GiB range takes at least three turns.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - sent, 1 << 30));
        const ssize_t n = ::sendfile(socket_.get(), fd, &at, want);
        if (n > 0) {
            sent += static_cast<std::uint64_t>(n);
            continue;
        }
        // The caller learns of the short file from a count below `length`; it is not an error
        // here.
        if (n == 0) return sent;  // the file ended: it shrank since it was measured
        if (errno == EINTR) continue;
        // the send limit passed with nothing taken
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && send_limited_) return base::unexpected(send_failure(errno));
        // Without a send limit, a full socket is waited on for as long as it takes, then sendfile
        // is tried again.
        if (errno == EAGAIN && wait_for(socket_.get(), POLLOUT, -1) >= 0) continue;
        // The plain way from where sendfile stopped tells a socket that failed (its write fails
        // and says so) from a file that cannot be sent from or read (its read stops).
        auto rest = byte_stream::write_file({}, fd, offset + sent, length - sent);
        if (!rest) return rest;
        // The fallback counts only its own bytes. With length 1000 and 600 already sent, it is
        // asked for 400 from offset + 600; if it stops after 100, the result is 700.
        return sent + *rest;
    }
    return sent;
}

void socket_stream::close() {
    // A failed shutdown means there is no connection left to drain. The descriptor is not closed
    // here; socket_ still owns it.
    if (::shutdown(socket_.get(), SHUT_WR) != 0) return;
    constexpr std::size_t max_bytes = 1 << 20;
    constexpr auto max_time = std::chrono::milliseconds(500);
    // One fixed deadline for the whole drain, so a peer that keeps sending small amounts cannot
    // extend it.
    const auto deadline = std::chrono::steady_clock::now() + max_time;
    char scratch[4096];
    std::size_t total = 0;
    while (total < max_bytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Less than a whole millisecond rounds down to 0 and ends the drain. It also keeps a
        // negative value from poll, which would wait without limit.
        if (left.count() <= 0) break;
        if (wait_for(socket_.get(), POLLIN, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::recv(socket_.get(), scratch, sizeof scratch, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
}

write_error socket_stream::write_failure(int errno_value) const {
    // Takes the errno as an argument because building the strings could change the global one.
    return write_error{"write tcp " + local_ + "->" + remote_ + ": write: " + base::system_error_text(errno_value)};
}

}  // namespace tally::http
