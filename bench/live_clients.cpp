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

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "stream_clients.hpp"

using namespace stream_clients;

namespace {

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

    stream_set streams;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "close") break;
        if (line.starts_with("open ")) {
            const int count = std::atoi(line.c_str() + 5);
            streams.open(port, count, [&](int i) {
                return "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nCookie: " +
                       cookies[static_cast<std::size_t>(i) % cookies.size()] + "\r\n\r\n";
            });
            int ready = 0;
            streams.pump([&] { return ready == count; }, std::chrono::seconds(60), [&](stream& s, std::string_view bytes) {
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
        latencies delays;
        for (int r = 0; r < rounds; ++r) {
            streams.start_round();
            const std::int64_t stamp = now_ns();
            const int writer = connect_to(port);
            send_all(writer, post("/completeTask", "{\"uid\": 1, \"tid\": 1, \"time\": \"round " + std::to_string(r) +
                                                        "\", \"pointsGained\": 5}", cookies.front()));
            streams.await_all("event: change\n", stamp, delays);
            // the completion's reply, read once the streams had theirs
            const std::string reply = read_head(writer);
            if (!reply.starts_with("HTTP/1.1 200")) {
                std::fprintf(stderr, "the completion was refused: %s\n", reply.substr(0, reply.find('\r')).c_str());
                return 1;
            }
            ::close(writer);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        delays.print();
    }
    return 0;
}
