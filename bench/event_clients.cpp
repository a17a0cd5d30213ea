// Clients of event streams, for bench/event_streams.sh: opens N streams (GET /events) on
// 127.0.0.1:PORT, reads each one's head, prints "ready", and then does what each line on standard
// input says:
//   publish E   E times: stamps the time, has one event published to every stream (POST /publish
//               with the stamp as its body, on a connection of its own) and waits until every stream
//               has it (5 s at most); prints "latency <p50 ms> <p99 ms> <max ms> <missed>" over all
//               streams and events, from the stamp to each stream's receipt;
//   close       closes every stream and exits (so does the end of input).
// Plain system calls and one epoll set; the stamp is the monotonic clock, which is the whole
// machine's. usage: event_clients PORT N

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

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
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            std::perror("send");
            std::exit(1);
        }
        sent += static_cast<std::size_t>(n);
    }
}

struct stream {
    int fd = -1;
    std::string seen;  // what came since the last event it was waiting for
    bool headed = false;
    bool got = false;  // has the event of this round
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: event_clients PORT N\n");
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const int count = std::atoi(argv[2]);
    const int ep = ::epoll_create1(0);
    std::vector<stream> streams(static_cast<std::size_t>(count));
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < count; ++i) {
        streams[i].fd = connect_to(port);
        send_all(streams[i].fd, request);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<std::uint32_t>(i);
        ::epoll_ctl(ep, EPOLL_CTL_ADD, streams[i].fd, &ev);
        if (i % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the listen queue
    }

    char buf[65536];
    // Reads what came on the streams until `done()` or `limit` passes; gives false on a stream's end.
    auto pump = [&](auto done, std::chrono::milliseconds limit, auto on_bytes) {
        const auto until = clock_type::now() + limit;
        epoll_event events[256];
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count();
            if (left <= 0) return;
            const int n = ::epoll_wait(ep, events, 256, static_cast<int>(std::min<long>(left, 100)));
            for (int e = 0; e < n; ++e) {
                stream& s = streams[events[e].data.u32];
                const ssize_t got = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (got <= 0) {
                    std::fprintf(stderr, "a stream ended\n");
                    std::exit(1);
                }
                on_bytes(s, std::string_view(buf, static_cast<std::size_t>(got)));
            }
        }
    };

    int headed = 0;
    pump([&] { return headed == count; }, std::chrono::seconds(60), [&](stream& s, std::string_view bytes) {
        s.seen.append(bytes);
        if (!s.headed && s.seen.find("\r\n\r\n") != std::string::npos) {
            s.headed = true;
            s.seen.clear();
            ++headed;
        }
    });
    if (headed < count) {
        std::fprintf(stderr, "only %d of %d streams opened\n", headed, count);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    for (std::string line; std::getline(std::cin, line);) {
        if (line == "close") break;
        if (!line.starts_with("publish ")) continue;
        const int rounds = std::atoi(line.c_str() + 8);
        const int publisher = connect_to(port);
        std::vector<double> delays;
        long missed = 0;
        for (int r = 0; r < rounds; ++r) {
            for (stream& s : streams) {
                s.got = false;
                s.seen.clear();
            }
            const std::int64_t stamp = now_ns();
            const std::string body = std::to_string(stamp);
            const std::string wanted = "data: " + body + "\n\n";
            send_all(publisher, "POST /publish HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body);
            int received = 0;
            pump([&] { return received == count; }, std::chrono::seconds(5), [&](stream& s, std::string_view bytes) {
                if (s.got) return;
                s.seen.append(bytes);
                if (s.seen.find(wanted) == std::string::npos) return;
                s.got = true;
                ++received;
                delays.push_back(static_cast<double>(now_ns() - stamp) / 1e6);
            });
            missed += count - received;
            // the publish's reply, so that the connection stays in step
            std::string reply;
            while (reply.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(publisher, buf, sizeof buf, 0);
                if (n <= 0) break;
                reply.append(buf, static_cast<std::size_t>(n));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(publisher);
        std::sort(delays.begin(), delays.end());
        auto at = [&](double q) {
            return delays.empty() ? 0.0 : delays[std::min(delays.size() - 1, static_cast<std::size_t>(q * delays.size()))];
        };
        std::printf("latency %.3f %.3f %.3f %ld\n", at(0.5), at(0.99), delays.empty() ? 0.0 : delays.back(), missed);
        std::fflush(stdout);
    }
    for (stream& s : streams) ::close(s.fd);
    return 0;
}
