#include "http/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include "base/error_log.hpp"
#include "base/metrics.hpp"
#include "base/system_error.hpp"
#include "base/unique_fd.hpp"
#include "http/byte_stream.hpp"
#include "http/client_limits.hpp"
#include "http/connection.hpp"
#include "http/head_budget.hpp"
#include "http/idle_waiter.hpp"
#include "http/reply.hpp"
#include "http/socket_stream.hpp"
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

// The peer of an accepted connection as "ip:port" ("[::1]:port" for IPv6).
std::string peer_text(const sockaddr_storage& peer) {
    char host[INET6_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
        ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(a.sin6_port));
    }
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

std::string boost_error_text(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
        return base::system_error_text(ec.value());
    return base::lower_first(ec.message());
}

bool is_temporary_accept_error(int errno_value) {
    switch (errno_value) {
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

// What the server shares with its connections, which may outlive it.
struct shared_state {
    shared_state(handler h, const client_limits& l) : handle(std::move(h)), limits(l), budget(l.head_bytes) {}
    const handler handle;
    const client_limits limits;
    head_budget budget;
    base::log_throttle no_thread;  // connections refused for want of a thread, a line a second
};

}  // namespace

struct server::impl {
    std::shared_ptr<shared_state> shared;
    asio::io_context io;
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
    // a thread that ends after a burst leaves its arena's free memory behind, as a closed connection does
    static worker_pool* const pool =
        new worker_pool(max_idle_threads, connection_stack_size, [] { idle_waiter::instance().note_ended(); });
    return *pool;
}

// A connection that is closed on the waiter's thread gets what its peer still sends read and dropped
// for at most this long (and at most close_drain_bytes), as socket_stream::close() does on a thread:
// so that the last reply is not destroyed by a reset.
constexpr std::chrono::milliseconds close_drain_time{500};
constexpr std::size_t close_drain_bytes = 1 << 20;

// An accepted connection, from its accept to its end: with the idle waiter while it waits (for its
// first head, the rest of one, a body, or its next request), on a thread while it is served. It
// deletes itself when it ends.
class live_connection final : public idle_waiter::waiting {
public:
    live_connection(std::shared_ptr<shared_state> shared, base::unique_fd socket, const std::string& local,
                    std::string remote)
        : shared_(std::move(shared)), remote_(std::move(remote)), stream_(std::move(socket), local, remote_),
          served_(stream_, shared_->handle, remote_, shared_->limits, &shared_->budget) {
        stream_.set_send_limit(shared_->limits.send_stall);
        base::metrics::connections_open.add();
    }
    ~live_connection() {
        base::metrics::connections_open.sub();
        idle_waiter::instance().note_ended();
    }
    live_connection(const live_connection&) = delete;
    live_connection& operator=(const live_connection&) = delete;

    // Gives 0, or the error number when no thread could be made for the turn (nothing is done then).
    int start_turn() {
        return workers().run([this] { turn(); });
    }

    // Gives 0, or the error number when the waiter cannot watch it (the caller keeps it then).
    int park() {
        idle_waiter& w = served_.waits_for_request() ? idle_waiter::instance() : idle_waiter::heads();
        return w.watch(stream_.native_handle(), *this, served_.deadline());
    }

    // On the waiter's thread: the connection can be read, has ended, or failed.
    void ready() override {
        if (closing_) {
            drain();
            return;
        }
        switch (served_.take_available()) {
            case served_connection::intake::wait:
                if (park() == 0) return;
                break;
            case served_connection::intake::turn: {
                const int rc = start_turn();
                if (rc == 0) return;
                // out of threads: refused at once, as a connection is when descriptors run out
                if (const std::uint64_t refused = shared_->no_thread.pass())
                    base::log_error("http: no thread for connection " + remote_ + ": " + base::system_error_text(rc) +
                                    "; refused " + std::to_string(refused) +
                                    (refused == 1 ? " connection" : " connections since the last report"));
                (void)stream_.send_available(server_reply(503));
                close_politely();
                return;
            }
            case served_connection::intake::refused: close_politely(); return;
            case served_connection::intake::ended: break;
        }
        // the peer closed or the connection failed while it waited: nothing is owed to it
        delete this;
    }

    // On the waiter's thread: the wait's deadline passed.
    void expired() override {
        if (!closing_ && served_.time_out()) {
            close_politely();
            return;
        }
        delete this;  // an idle connection closes without a word, as does one whose drain is over
    }

private:
    void turn() {
        try {
            auto end = served_.serve(linger);
            if (end == served_connection::turn_end::waiting) {
                if (park() == 0) return;  // the waiter has it now (it may be on another thread already)
                end = served_.serve(served_connection::no_limit);  // it cannot wait there: it waits here
            }
            // the socket is the stream's now, and the connection is done with
            if (end == served_connection::turn_end::streaming) served_.take_stream()->go_live(stream_.release());
        } catch (const std::exception& e) {
            base::log_error("http: connection " + remote_ + " ended: " + e.what());
        } catch (...) {
            base::log_error("http: connection " + remote_ + " ended by an unknown exception");
        }
        delete this;
    }

    // On the waiter's thread: the server's last word is sent; now the end of sending, and what the
    // peer still sends is read and dropped until it closes, for a short while at most.
    void close_politely() {
        closing_ = true;
        ::shutdown(stream_.native_handle(), SHUT_WR);
        drain_until_ = idle_waiter::clock::now() + close_drain_time;
        drain();
    }

    void drain() {
        char scratch[4096];
        for (;;) {
            const ssize_t n = ::recv(stream_.native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
            if (n > 0) {
                drained_ += static_cast<std::size_t>(n);
                if (drained_ < close_drain_bytes) continue;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                       idle_waiter::clock::now() < drain_until_ &&
                       idle_waiter::heads().watch(stream_.native_handle(), *this, drain_until_) == 0) {
                return;
            }
            delete this;
            return;
        }
    }

    std::shared_ptr<shared_state> shared_;
    std::string remote_;
    socket_stream stream_;
    served_connection served_;
    bool closing_ = false;
    std::size_t drained_ = 0;
    idle_waiter::clock::time_point drain_until_;
};

}  // namespace

server::server(handler h, const client_limits& limits) : impl_(std::make_unique<impl>()) {
    impl_->shared = std::make_shared<shared_state>(std::move(h), limits);
}

server::~server() = default;

base::expected<void, listen_error> server::listen(std::string_view host, std::string_view port) {
    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    boost::system::error_code ec;
    tcp::resolver resolver(impl_->io);
    auto results = resolver.resolve(std::string(host), std::string(port), ec);
    const auto lookup_failure = [&] {
        return ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again || !ec
                   ? std::string("no such host")
                   : boost_error_text(ec);
    };
    if ((ec || results.empty()) && ec != asio::error::service_not_found && host == "localhost") {
        // A root without /etc/hosts (a minimal container or chroot) cannot look localhost up, yet it
        // names the loopback address wherever it is used (RFC 6761): say so once and listen there.
        base::log_error("http: lookup localhost: " + lookup_failure() + "; listening on 127.0.0.1, the loopback address");
        results = resolver.resolve("127.0.0.1", std::string(port), ec);
    }
    if (ec || results.empty()) {
        if (ec == asio::error::service_not_found)
            return base::unexpected(listen_error{"listen tcp: lookup tcp/" + std::string(port) + ": unknown port"});
        return base::unexpected(listen_error{"listen tcp: lookup " + std::string(host) + ": " + lookup_failure()});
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
    impl_->acceptor.emplace(impl_->io);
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
    // their descriptors are made now, not once descriptors have run out
    (void)idle_waiter::instance();
    (void)idle_waiter::heads();
    return {};
}

unsigned short server::local_port() const {
    boost::system::error_code ec;
    return impl_->acceptor ? impl_->acceptor->local_endpoint(ec).port() : 0;
}

sockaddr_storage server::local_address() const {
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    if (impl_->acceptor) (void)::getsockname(impl_->acceptor->native_handle(), reinterpret_cast<sockaddr*>(&bound), &size);
    return bound;
}

listen_error server::serve() {
    if (!impl_->acceptor) return listen_error{"http: Server is not listening"};
    tcp::acceptor& acceptor = *impl_->acceptor;
    using std::chrono::milliseconds;
    milliseconds delay{0};
    for (;;) {
        sockaddr_storage peer{};
        socklen_t peer_size = sizeof peer;
        // the socket calls themselves: Asio would keep a record of every connection for good
        const int accepted = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &peer_size,
                                       SOCK_CLOEXEC);
        const int accept_errno = errno;
        if (impl_->stopping.load()) {
            if (accepted >= 0) ::close(accepted);
            return listen_error{"http: Server closed"};
        }
        std::string failure;
        if (accepted < 0) {
            if (accept_errno == EINTR) continue;
            failure = "accept tcp " + impl_->address + ": accept: " + base::system_error_text(accept_errno);
            if (!is_temporary_accept_error(accept_errno)) return listen_error{failure};
            // Out of descriptors, a peer is refused at once rather than left waiting until one comes free.
            if (accept_errno == EMFILE || accept_errno == ENFILE) {
                switch (impl_->refuse_waiting_connection()) {
                case impl::refusal::refused:
                    base::metrics::connections_refused.add();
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
            base::unique_fd socket(accepted);
            const int on = 1;  // replies go out whole; waiting only adds latency
            (void)::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            auto conn = std::make_unique<live_connection>(impl_->shared, std::move(socket), impl_->address, peer_text(peer));
            // its first head is read without a thread, as it comes; a connection that cannot wait
            // there is served on one
            int rc = conn->park();
            if (rc != 0) rc = conn->start_turn();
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

std::size_t server::head_bytes_in_use() const { return impl_->shared->budget.used(); }

void server::shutdown() {
    impl_->stopping.store(true);
    // shutting a listening socket down wakes a blocked accept on Linux
    if (impl_->acceptor) ::shutdown(impl_->acceptor->native_handle(), SHUT_RDWR);
}

}  // namespace tally::http
