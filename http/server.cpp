#include "http/server.hpp"

#include <poll.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <limits>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

#include "base/error_log.hpp"
#include "base/system_error.hpp"
#include "base/unique_fd.hpp"
#include "http/byte_stream.hpp"
#include "http/connection.hpp"
#include "http/idle_waiter.hpp"
#include "http/worker_pool.hpp"

namespace tally::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// SQLite, template rendering and stack traces run on a connection's thread, so it gets room for
// them; only the pages it touches cost memory.
constexpr std::size_t connection_stack_size = 512 * 1024;
// Threads kept waiting for the next connection's turn (as many as the store keeps connections for).
constexpr std::size_t max_idle_threads = 64;
// How long a connection keeps its thread after a request, waiting for the next one: long enough that
// a busy keep-alive client never waits for a hand-over, short enough that an idle one soon costs no
// thread. Then the idle waiter watches it.
constexpr std::chrono::milliseconds linger{50};

std::string endpoint_text(const tcp::endpoint& ep) {
    const auto a = ep.address();
    std::string host = a.to_string();
    if (a.is_v6()) host = "[" + host + "]";
    return host + ":" + std::to_string(ep.port());
}

std::string boost_error_text(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
        return base::system_error_text(ec.value());
    return base::lower_first(ec.message());
}

// A TCP connection as the byte stream a connection is served over.
class socket_stream final : public byte_stream {
public:
    socket_stream(tcp::socket s, std::string local, std::string remote)
        : socket_(std::move(s)), local_(std::move(local)), remote_(std::move(remote)) {}

    std::size_t read_some(char* data, std::size_t size, bool& at_end, std::error_code& ec) override {
        boost::system::error_code bec;
        std::size_t n = socket_.read_some(asio::buffer(data, size), bec);
        at_end = bec == asio::error::eof;
        ec = at_end ? std::error_code() : std::error_code(bec);
        return n;
    }

    void wait_readable(std::error_code& ec) override {
        boost::system::error_code bec;
        socket_.wait(tcp::socket::wait_read, bec);
        ec = bec;
    }

    bool wait_readable_for(std::chrono::milliseconds limit, std::error_code& ec) override {
        ec.clear();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd pfd{socket_.native_handle(), POLLIN, 0};
            const int r = ::poll(&pfd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (r > 0) return true;
            if (r == 0) return false;
            if (errno != EINTR) {
                ec = std::error_code(errno, std::system_category());
                return false;
            }
        }
    }

    int native_handle() { return socket_.native_handle(); }

    write_result write_all(std::span<const std::string_view> pieces) override {
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(pieces.size());
        for (std::string_view p : pieces) {
            if (!p.empty()) buffers.emplace_back(p.data(), p.size());
        }
        boost::system::error_code bec;
        // Asio's default cuts a write into sends of 64 KiB; a blocking socket takes the whole reply
        // in one send, so a long history costs one system call rather than three.
        asio::write(socket_, buffers, [](const boost::system::error_code& e, std::size_t) -> std::size_t {
            return e ? 0 : std::numeric_limits<std::size_t>::max();
        }, bec);
        if (!bec) return {};
        return base::unexpected(write_failure(bec));
    }

    // The pieces go with MSG_MORE, so that they leave in the same segments as the file's first bytes.
    base::expected<std::uint64_t, write_error> write_file(std::span<const std::string_view> before, int fd,
                                                         std::uint64_t offset, std::uint64_t length) override {
        for (std::string_view piece : before) {
            while (!piece.empty()) {
                boost::system::error_code bec;
                const std::size_t n = socket_.send(asio::buffer(piece.data(), piece.size()), MSG_MORE, bec);
                if (bec) return base::unexpected(write_failure(bec));
                piece.remove_prefix(n);
            }
        }
        std::uint64_t sent = 0;
        while (sent < length) {
            auto at = static_cast<off_t>(offset + sent);
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - sent, 1 << 30));
            const ssize_t n = ::sendfile(socket_.native_handle(), fd, &at, want);
            if (n > 0) {
                sent += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0) return sent;  // the file ended: it shrank since it was measured
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                boost::system::error_code bec;
                socket_.wait(tcp::socket::wait_write, bec);
                if (!bec) continue;
            }
            // The plain way from where sendfile stopped tells a socket that failed (its write fails
            // and says so) from a file that cannot be sent from or read (its read stops).
            auto rest = byte_stream::write_file({}, fd, offset + sent, length - sent);
            if (!rest) return rest;
            return sent + *rest;
        }
        return sent;
    }

    // Half-closes, then reads and drops what the peer still sends for a short while, so that data
    // it sent before it saw our end does not make the system reset the connection and destroy the
    // reply in flight. Bounded in bytes and time: the connection is over either way.
    void close() override {
        boost::system::error_code bec;
        socket_.shutdown(tcp::socket::shutdown_send, bec);
        if (bec) return;
        constexpr std::size_t max_bytes = 1 << 20;
        constexpr int max_ms = 500;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
        char scratch[4096];
        std::size_t total = 0;
        while (total < max_bytes) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd pfd{socket_.native_handle(), POLLIN, 0};
            int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            ssize_t n = ::recv(socket_.native_handle(), scratch, sizeof scratch, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
    }

private:
    write_error write_failure(const boost::system::error_code& bec) const {
        return write_error{"write tcp " + local_ + "->" + remote_ + ": write: " + boost_error_text(bec)};
    }

    tcp::socket socket_;
    std::string local_;
    std::string remote_;
};

bool is_temporary_accept_error(const boost::system::error_code& ec) {
    if (ec.category() != boost::system::system_category()) return false;
    switch (ec.value()) {
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case EINTR:
        case EAGAIN: case EPROTO: case ECONNRESET: case ETIMEDOUT: case EPERM:
        // errors of the new connection that Linux reports from accept itself
        case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH:
        case EOPNOTSUPP: case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

std::string delay_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
    return std::to_string(d.count()) + "ms";
}

// Every connection holds a descriptor, and so does every idle one: a soft limit below the hard one
// would refuse clients that the system allows (systemd's default soft limit is 1,024).
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);  // a limit that stays low only refuses clients sooner
}

base::unique_fd open_reserve() { return base::unique_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

}  // namespace

struct server::impl {
    std::shared_ptr<const handler> handle;
    // Connections hold the context too: their sockets must not outlive it.
    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
    std::optional<tcp::acceptor> acceptor;
    std::string address;  // "127.0.0.1:8080"
    std::atomic<bool> stopping{false};
    // Kept open for the moment descriptors run out: closed, it leaves room to accept the waiting
    // connection and close it at once, so that the peer is refused rather than left waiting.
    base::unique_fd reserve;
    base::log_throttle refusals;

    enum class refusal { refused, nobody_waiting, no_room };
    // When accept found no descriptor for a connection: takes the connection that waits and closes it
    // at once. Gives nobody_waiting when none waits (accept fails without a descriptor even then),
    // no_room when no descriptor could be made free.
    refusal refuse_waiting_connection();
};

server::impl::refusal server::impl::refuse_waiting_connection() {
    if (!reserve) reserve = open_reserve();
    if (!reserve) return refusal::no_room;
    const int listener = acceptor->native_handle();
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 0) != 1) return refusal::nobody_waiting;
    reserve.reset();
    const int refused = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (refused >= 0) ::close(refused);
    reserve = open_reserve();
    return refused >= 0 ? refusal::refused : refusal::no_room;
}

namespace {

worker_pool& workers() {
    // never destroyed: connections of the process may still be served while it exits
    static worker_pool* const pool = new worker_pool(max_idle_threads, connection_stack_size);
    return *pool;
}

// An accepted connection, from its first turn to its end: on a thread while it is served, with the
// idle waiter while it waits for its next request. It deletes itself when it ends.
class live_connection final : public idle_waiter::waiting {
public:
    live_connection(std::shared_ptr<asio::io_context> io, std::shared_ptr<const handler> handle, tcp::socket socket,
                    const std::string& local, std::string remote)
        : io_(std::move(io)), handle_(std::move(handle)), remote_(std::move(remote)),
          stream_(std::move(socket), local, remote_), served_(stream_, *handle_, remote_) {}

    // Gives 0, or the error number when no thread could be made for the turn (nothing is done then).
    int start_turn() {
        return workers().run([this] { turn(); });
    }

    // On the waiter's thread: the connection can be read, has ended, or failed.
    void ready() override {
        char byte = 0;
        const ssize_t n = ::recv(stream_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            const int rc = start_turn();
            if (rc == 0) return;
            base::log_error("http: connection " + remote_ + " ended: thread: " + base::system_error_text(rc));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && park() == 0) {
            return;
        }
        // the peer closed or the connection failed while it waited: nothing is owed to it
        delete this;
    }

private:
    int park() { return idle_waiter::instance().watch(stream_.native_handle(), *this, watched_); }

    void turn() {
        try {
            auto end = served_.serve(linger);
            if (end == served_connection::turn_end::waiting) {
                if (park() == 0) return;  // the waiter has it now (it may be on another thread already)
                (void)served_.serve(served_connection::no_limit);  // it cannot wait there: it waits here
            }
        } catch (const std::exception& e) {
            base::log_error("http: connection " + remote_ + " ended: " + e.what());
        } catch (...) {
            base::log_error("http: connection " + remote_ + " ended by an unknown exception");
        }
        delete this;
    }

    std::shared_ptr<asio::io_context> io_;  // declared first: destroyed after the socket
    std::shared_ptr<const handler> handle_;
    std::string remote_;
    socket_stream stream_;
    served_connection served_;
    bool watched_ = false;
};

}  // namespace

server::server(handler h) : impl_(std::make_unique<impl>()) {
    impl_->handle = std::make_shared<const handler>(std::move(h));
}

server::~server() = default;

base::expected<void, listen_error> server::listen(std::string_view host, std::string_view port) {
    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    boost::system::error_code ec;
    tcp::resolver resolver(*impl_->io);
    auto results = resolver.resolve(std::string(host), std::string(port), ec);
    if (ec || results.empty()) {
        if (ec == asio::error::service_not_found)
            return base::unexpected(listen_error{"listen tcp: lookup tcp/" + std::string(port) + ": unknown port"});
        std::string why = ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again || !ec
                              ? "no such host"
                              : boost_error_text(ec);
        return base::unexpected(listen_error{"listen tcp: lookup " + std::string(host) + ": " + why});
    }
    tcp::endpoint ep = results.begin()->endpoint();
    for (const auto& r : results) {
        if (r.endpoint().address().is_v4()) {
            ep = r.endpoint();
            break;
        }
    }
    std::string where = endpoint_text(ep);
    auto fail = [&](std::string_view step) {
        impl_->acceptor.reset();
        return base::unexpected(listen_error{"listen tcp " + where + ": " + std::string(step) + ": " + boost_error_text(ec)});
    };
    impl_->acceptor.emplace(*impl_->io);
    impl_->acceptor->open(ep.protocol(), ec);
    if (ec) return fail("socket");
    // a restart need not wait for the old connections' TIME_WAIT; a live listener still refuses us
    impl_->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return fail("setsockopt");
    impl_->acceptor->bind(ep, ec);
    if (ec) return fail("bind");
    impl_->acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen");
    tcp::endpoint bound = impl_->acceptor->local_endpoint(ec);
    impl_->address = endpoint_text(ec ? ep : bound);
    impl_->reserve = open_reserve();
    (void)idle_waiter::instance();  // its descriptor is made now, not once descriptors have run out
    return {};
}

unsigned short server::local_port() const {
    boost::system::error_code ec;
    return impl_->acceptor ? impl_->acceptor->local_endpoint(ec).port() : 0;
}

listen_error server::serve() {
    if (!impl_->acceptor) return listen_error{"http: Server is not listening"};
    tcp::acceptor& acceptor = *impl_->acceptor;
    using std::chrono::milliseconds;
    milliseconds delay{0};
    for (;;) {
        tcp::socket socket(*impl_->io);
        tcp::endpoint peer;
        boost::system::error_code ec;
        acceptor.accept(socket, peer, ec);
        if (impl_->stopping.load()) return listen_error{"http: Server closed"};
        std::string failure;
        if (ec) {
            failure = "accept tcp " + impl_->address + ": accept: " + boost_error_text(ec);
            if (!is_temporary_accept_error(ec)) return listen_error{failure};
            // Out of descriptors, a peer is refused at once rather than left waiting until one comes free.
            if (ec.value() == EMFILE || ec.value() == ENFILE) {
                switch (impl_->refuse_waiting_connection()) {
                case impl::refusal::refused:
                    if (const std::uint64_t refused = impl_->refusals.pass())
                        base::log_error("http: Accept error: " + failure + "; refused " + std::to_string(refused) +
                                        (refused == 1 ? " connection" : " connections since the last report"));
                    continue;
                case impl::refusal::nobody_waiting: {
                    // accept fails at once while nobody waits: wait for the next peer instead
                    pollfd next{acceptor.native_handle(), POLLIN, 0};
                    (void)::poll(&next, 1, 1000);
                    continue;
                }
                case impl::refusal::no_room: break;  // paused as any other temporary failure
                }
            }
        } else {
            socket.set_option(tcp::no_delay(true), ec);  // replies go out whole; waiting only adds latency
            auto conn = std::make_unique<live_connection>(impl_->io, impl_->handle, std::move(socket), impl_->address,
                                                          endpoint_text(peer));
            int rc = conn->start_turn();
            if (rc == 0) {
                conn.release();  // it deletes itself when it ends
                delay = milliseconds{0};
                continue;
            }
            // the connection is dropped; running out of threads passes like running out of descriptors
            failure = "accept tcp " + impl_->address + ": thread: " + base::system_error_text(rc);
        }
        delay = delay.count() == 0 ? milliseconds{5} : std::min(delay * 2, milliseconds{1000});
        base::log_error("http: Accept error: " + failure + "; retrying in " + delay_text(delay));
        std::this_thread::sleep_for(delay);
    }
}

listen_error server::run(std::string_view host, std::string_view port) {
    if (auto r = listen(host, port); !r) return r.error();
    return serve();
}

void server::shutdown() {
    impl_->stopping.store(true);
    // shutting a listening socket down wakes a blocked accept on Linux
    if (impl_->acceptor) ::shutdown(impl_->acceptor->native_handle(), SHUT_RDWR);
}

}  // namespace tally::http
