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

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "stream_clients.hpp"

using namespace stream_clients;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: event_clients PORT N\n");
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const int count = std::atoi(argv[2]);
    stream_set streams;
    streams.open(port, count, [](int) { return std::string("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });

    int headed = 0;
    streams.pump([&] { return headed == count; }, std::chrono::seconds(60), [&](stream& s, std::string_view bytes) {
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
        latencies delays;
        for (int r = 0; r < rounds; ++r) {
            streams.start_round();
            const std::int64_t stamp = now_ns();
            const std::string body = std::to_string(stamp);
            const std::string wanted = "data: " + body + "\n\n";
            send_all(publisher, "POST /publish HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body);
            streams.await_all(wanted, stamp, delays);
            read_head(publisher);  // the publish's reply, so that the connection stays in step
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(publisher);
        delays.print();
    }
    return 0;
}
