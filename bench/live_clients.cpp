// A household's open pages, for bench/live_streams.sh, against the whole service with sessions on (or
// the node:http peer beside it): logs in the users user1 ... userU (password "pw") with POST /login,
// prints "logged-in", and then does what each line on standard input says:
//   open N       opens N streams of changes (GET /events), the users' cookies in turn (at most 16 a
//                user: the service closes a 17th's oldest), reads each one's head and hello, and
//                prints "ready";
//   complete R   R times: stamps the time, records one completion as user1 (POST /completeTask on a
//                connection of its own) and waits until every stream has had its change (5 s at
//                most); prints "latency <p50 ms> <p99 ms> <max ms> <missed>" over all streams and
//                rounds, from the stamp to each stream's receipt of the change;
//   close        closes every stream and exits (so does the end of input).
// Plain system calls and one epoll set; the stamp is the monotonic clock, which is the whole
// machine's. usage: live_clients PORT USERS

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

// One request on a connection of its own, and its whole reply (the service and the peer both send
// Content-Length).
std::string exchange(unsigned short port, const std::string& request) {
    const int fd = connect_to(port);
    send_all(fd, request);
    std::string reply;
    char buf[16384];
    for (;;) {
        const std::size_t head_end = reply.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            const std::size_t at = reply.find("Content-Length: ");
            const std::size_t length = at == std::string::npos ? 0 : std::strtoul(reply.c_str() + at + 16, nullptr, 10);
            if (reply.size() >= head_end + 4 + length) break;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

std::string post(const std::string& path, const std::string& body, const std::string& cookie = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The "name=value" of the reply's Set-Cookie.
std::string cookie_of(const std::string& reply) {
    const std::size_t at = reply.find("Set-Cookie: ");
    if (at == std::string::npos) return "";
    const std::size_t end = reply.find_first_of(";\r", at + 12);
    return reply.substr(at + 12, end - at - 12);
}

struct stream {
    int fd = -1;
    std::string seen;  // what came since the last event it was waiting for
    bool headed = false;
    bool got = false;  // has what this round waits for
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: live_clients PORT USERS\n");
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const int users = std::atoi(argv[2]);
    std::vector<std::string> cookies;
    for (int u = 1; u <= users; ++u) {
        const std::string reply =
            exchange(port, post("/login", "{\"name\": \"user" + std::to_string(u) + "\", \"password\": \"pw\"}"));
        cookies.push_back(cookie_of(reply));
        if (cookies.back().empty()) {
            std::fprintf(stderr, "user%d was not let in: %s\n", u, reply.substr(0, reply.find('\r')).c_str());
            return 1;
        }
    }
    std::printf("logged-in\n");
    std::fflush(stdout);

    const int ep = ::epoll_create1(0);
    std::vector<stream> streams;
    char buf[65536];
    // Reads what came on the streams until `done()` or `limit` passes.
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

    for (std::string line; std::getline(std::cin, line);) {
        if (line == "close") break;
        if (line.starts_with("open ")) {
            const int count = std::atoi(line.c_str() + 5);
            streams.resize(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                streams[i].fd = connect_to(port);
                send_all(streams[i].fd, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nCookie: " +
                                            cookies[static_cast<std::size_t>(i) % cookies.size()] + "\r\n\r\n");
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u32 = static_cast<std::uint32_t>(i);
                ::epoll_ctl(ep, EPOLL_CTL_ADD, streams[i].fd, &ev);
                if (i % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the listen queue
            }
            int ready = 0;
            pump([&] { return ready == count; }, std::chrono::seconds(60), [&](stream& s, std::string_view bytes) {
                if (s.headed) return;
                s.seen.append(bytes);
                if (!s.seen.starts_with("HTTP/1.1 200") && s.seen.find("\r\n") != std::string::npos) {
                    std::fprintf(stderr, "a stream was refused: %s\n", s.seen.substr(0, s.seen.find('\r')).c_str());
                    std::exit(1);
                }
                if (s.seen.find("event: hello\n") == std::string::npos || s.seen.find("\n\n", s.seen.find("event: hello")) == std::string::npos)
                    return;
                s.headed = true;
                s.seen.clear();
                ++ready;
            });
            if (ready < count) {
                std::fprintf(stderr, "only %d of %d streams opened\n", ready, count);
                return 1;
            }
            std::printf("ready\n");
            std::fflush(stdout);
            continue;
        }
        if (!line.starts_with("complete ")) continue;
        const int rounds = std::atoi(line.c_str() + 9);
        const int count = static_cast<int>(streams.size());
        std::vector<double> delays;
        long missed = 0;
        for (int r = 0; r < rounds; ++r) {
            for (stream& s : streams) {
                s.got = false;
                s.seen.clear();
            }
            const std::int64_t stamp = now_ns();
            const int writer = connect_to(port);
            send_all(writer, post("/completeTask", "{\"uid\": 1, \"tid\": 1, \"time\": \"round " + std::to_string(r) +
                                                        "\", \"pointsGained\": 5}", cookies.front()));
            int received = 0;
            pump([&] { return received == count; }, std::chrono::seconds(5), [&](stream& s, std::string_view bytes) {
                if (s.got) return;
                s.seen.append(bytes);
                if (s.seen.find("event: change\n") == std::string::npos) return;
                s.got = true;
                ++received;
                delays.push_back(static_cast<double>(now_ns() - stamp) / 1e6);
            });
            missed += count - received;
            // the completion's reply, read once the streams had theirs
            std::string reply;
            while (reply.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(writer, buf, sizeof buf, 0);
                if (n <= 0) break;
                reply.append(buf, static_cast<std::size_t>(n));
            }
            if (!reply.starts_with("HTTP/1.1 200")) {
                std::fprintf(stderr, "the completion was refused: %s\n", reply.substr(0, reply.find('\r')).c_str());
                return 1;
            }
            ::close(writer);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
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
