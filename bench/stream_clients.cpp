/*
 * Connects, sends and measures from one thread: open() makes the connections and sends their
 * requests with blocking calls, and the replies are read later by pump(), which hands each read to
 * a callback. A round is start_round(), then the caller's stamp and request, then await_all(),
 * which puts each receipt's delay into a latencies for print() to sum up. An epoll event carries
 * its stream's index in streams_, so the vector must not be reordered while streams are open.
 */
#include "stream_clients.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <thread>

namespace stream_clients {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
}

int connect_to(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        std::perror("socket");
        std::exit(1);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A closed peer then gives an error to print here, where SIGPIPE would end the process
        // silently. A send may also take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            std::perror("send");
            std::exit(1);
        }
        sent += static_cast<std::size_t>(n);
    }
}

std::string read_head(int fd) {
    std::string reply;
    char buf[16384];
    while (reply.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    return reply;
}

void latencies::print() {
    std::sort(delays_ms.begin(), delays_ms.end());
    // Needs the sorted order: of 200 delays, 0.99 picks index 198. The min keeps the index in
    // range, and no delays at all give 0.
    auto at = [&](double q) {
        return delays_ms.empty() ? 0.0
                                 : delays_ms[std::min(delays_ms.size() - 1, static_cast<std::size_t>(q * delays_ms.size()))];
    };
    std::printf("latency %.3f %.3f %.3f %ld\n", at(0.5), at(0.99), delays_ms.empty() ? 0.0 : delays_ms.back(), missed);
    std::fflush(stdout);
}

stream_set::stream_set() : epoll_fd_(::epoll_create1(0)), buf_(65536) {
    if (epoll_fd_ < 0) {
        std::perror("epoll_create1");
        std::exit(1);
    }
}

stream_set::~stream_set() {
    for (stream& s : streams_) ::close(s.fd);
    ::close(epoll_fd_);
}

void stream_set::open(unsigned short port, int count, const std::function<std::string(int)>& request_for) {
    for (stream& s : streams_) ::close(s.fd);  // which also takes it out of the epoll set
    // Fresh entries, so that no headed, got or seen carries over from the streams just closed.
    streams_.assign(static_cast<std::size_t>(count), stream{});
    for (int i = 0; i < count; ++i) {
        streams_[i].fd = connect_to(port);
        send_all(streams_[i].fd, request_for(i));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<std::uint32_t>(i);
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, streams_[i].fd, &ev);
        if (i % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the listen queue
    }
}

void stream_set::start_round() {
    for (stream& s : streams_) {
        s.got = false;
        s.seen.clear();
    }
}

void stream_set::await_all(std::string_view wanted, std::int64_t stamp, latencies& into) {
    const int count = size();
    int received = 0;
    pump([&] { return received == count; }, std::chrono::seconds(5), [&](stream& s, std::string_view bytes) {
        // A stream counts once a round; what it gets after its receipt is dropped.
        if (s.got) return;
        // Gathered before the search, since <wanted> may arrive split over two reads.
        s.seen.append(bytes);
        if (s.seen.find(wanted) == std::string::npos) return;
        s.got = true;
        ++received;
        into.delays_ms.push_back(static_cast<double>(now_ns() - stamp) / 1e6);
    });
    into.missed += count - received;
}

}  // namespace stream_clients
