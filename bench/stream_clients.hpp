// What the clients of event streams in bench/ share (event_clients, live_clients): connections to
// 127.0.0.1 by plain system calls, the streams they hold read through one epoll set, and the delays
// of a round's receipts with their percentiles. Single-threaded; a failing system call prints its
// error and exits the process, since a benchmark has nothing to recover. The stamps are the
// monotonic clock, which is the whole machine's.
#pragma once

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace stream_clients {

using clock_type = std::chrono::steady_clock;

// The monotonic clock, in nanoseconds.
std::int64_t now_ns();

// A blocking connection to 127.0.0.1:<port>, with Nagle off. The caller owns the descriptor.
int connect_to(unsigned short port);

// Sends all of <bytes> on <fd>.
void send_all(int fd, const std::string& bytes);

// Reads from the blocking connection <fd> until a reply's head has come whole (or the connection
// ends), and gives what came: a round reads its request's reply this way, so that the connection
// stays in step.
std::string read_head(int fd);

struct stream {
    int fd = -1;
    std::string seen;  // what came since the last event it was waiting for
    bool headed = false;
    bool got = false;  // has what this round waits for
};

// The delays of every stream's receipt over the rounds of one command, and the receipts that did not
// come in time.
struct latencies {
    std::vector<double> delays_ms;
    long missed = 0;

    // Prints "latency <p50 ms> <p99 ms> <max ms> <missed>" and flushes.
    void print();
};

// The streams a client holds, each one registered in one epoll set under its index. Owns the
// descriptors: the destructor closes them.
class stream_set {
public:
    stream_set();
    ~stream_set();
    stream_set(const stream_set&) = delete;
    stream_set& operator=(const stream_set&) = delete;

    // Opens <count> streams to 127.0.0.1:<port>, the i-th sending request_for(i), in place of those
    // held before; rests 5 ms after every 200 so that the listen queue keeps up. Reads nothing.
    void open(unsigned short port, int count, const std::function<std::string(int)>& request_for);

    int size() const { return static_cast<int>(streams_.size()); }

    // Forgets what came before a round: no stream has its event yet.
    void start_round();

    // Reads what comes on the streams, handing each read to on_bytes(stream&, std::string_view),
    // until done() or <limit> passes. A stream's end exits the process.
    template <class Done, class OnBytes>
    void pump(Done done, std::chrono::milliseconds limit, OnBytes on_bytes);

    // Waits (5 s at most) until every stream has had <wanted> since start_round(), adding each one's
    // delay from <stamp> to <into> as it comes, and the streams it did not come to as missed.
    void await_all(std::string_view wanted, std::int64_t stamp, latencies& into);

private:
    int epoll_fd_;
    std::vector<stream> streams_;
    std::vector<char> buf_;
};

template <class Done, class OnBytes>
void stream_set::pump(Done done, std::chrono::milliseconds limit, OnBytes on_bytes) {
    const auto until = clock_type::now() + limit;
    epoll_event events[256];
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count();
        if (left <= 0) return;
        const int n = ::epoll_wait(epoll_fd_, events, 256, static_cast<int>(std::min<long>(left, 100)));
        for (int e = 0; e < n; ++e) {
            stream& s = streams_[events[e].data.u32];
            const ssize_t got = ::recv(s.fd, buf_.data(), buf_.size(), MSG_DONTWAIT);
            if (got <= 0) {
                std::fprintf(stderr, "a stream ended\n");
                std::exit(1);
            }
            on_bytes(s, std::string_view(buf_.data(), static_cast<std::size_t>(got)));
        }
    }
}

}  // namespace stream_clients
