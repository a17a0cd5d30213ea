// Running out, produced for real: a server process whose descriptor limit runs out while peers keep
// connecting, and one that may make no more threads.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "wire.hpp"

namespace tally::http {
namespace {

// Reads one line from `fd`, waiting up to `ms` for it; empty when none came.
std::string read_line(int fd, std::string& pending, int ms) {
    for (;;) {
        std::size_t eol = pending.find('\n');
        if (eol != std::string::npos) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            return line;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return {};
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return {};
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

// The test server in a process of its own, its limits set before it starts: open descriptors, and
// (when `threads` is given) the tasks of the user it then runs as.
class child_server {
public:
    struct limits {
        rlim_t descriptors = 1024;
        std::optional<rlim_t> threads;  // runs as a user of its own, under this many tasks
    };

    explicit child_server(limits l) {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::close_range(3, ~0U, 0);
            rlimit rl{l.descriptors, l.descriptors};
            ::setrlimit(RLIMIT_NOFILE, &rl);
            if (l.threads) {
                rlimit tasks{*l.threads, *l.threads};
                // a user no other process has: the limit counts every task of the user
                if (::setrlimit(RLIMIT_NPROC, &tasks) != 0 || ::setgroups(0, nullptr) != 0 ||
                    ::setgid(lone_user) != 0 || ::setuid(lone_user) != 0)
                    ::_exit(126);
            }
            ::execl(HTTP_TEST_SERVER, HTTP_TEST_SERVER, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        std::string line = read_line(out_, out_pending_, 10000);
        if (!line.starts_with("port ")) throw std::runtime_error("the server did not start: " + line);
        port_ = static_cast<unsigned short>(std::stoul(line.substr(5)));
    }
    ~child_server() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(out_);
        ::close(err_);
    }
    unsigned short port() const { return port_; }
    std::string error_line(int ms) { return read_line(err_, err_pending_, ms); }

    static constexpr uid_t lone_user = 54321;

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string out_pending_, err_pending_;
    unsigned short port_ = 0;
};

// Whether a peer's connection was closed by the server within `ms`, unanswered.
bool refused(testing::client& c, int ms) {
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char byte;
    return ::recv(c.fd(), &byte, 1, 0) <= 0;
}

// Out of descriptors, each waiting peer is accepted on the descriptor kept in reserve and closed at
// once, rather than left to wait; one line a second at most says so, counting the peers refused since
// the line before. A peer used to wait while the server paused and retried, up to a second at a time.
TEST(ServerAccept, RefusesPeersAtOnceWhenDescriptorsRunOut) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtimes open descriptors of their own (to probe memory, to report), and in a
    // process that has none left they report errors that are not there.
    GTEST_SKIP() << "needs a build without sanitizers";
#endif
    child_server srv({.descriptors = 16, .threads = std::nullopt});
    const std::string prefix = "http: Accept error: accept tcp 127.0.0.1:" + std::to_string(srv.port()) +
                               ": accept: too many open files; refused ";
    const std::regex line("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)");
    auto text_of = [&](const std::string& l) {
        std::smatch m;
        return std::regex_match(l, m, line) ? m[1].str() : "unexpected line: " + l;
    };

    // connect until the server has no descriptor left for the next peer
    std::vector<std::unique_ptr<testing::client>> peers;
    std::unique_ptr<testing::client> first_refused;
    while (!first_refused && peers.size() < 30) {
        auto c = std::make_unique<testing::client>(srv.port());
        if (refused(*c, 300)) first_refused = std::move(c);
        else peers.push_back(std::move(c));
    }
    ASSERT_TRUE(first_refused) << "no peer was refused";
    EXPECT_EQ(text_of(srv.error_line(1000)), prefix + "1 connection");

    // more peers within the second: each refused at once, and no line for them yet
    for (int i = 0; i < 9; ++i) {
        testing::client c(srv.port());
        EXPECT_TRUE(refused(c, 1000)) << "peer " << i;
    }
    EXPECT_EQ(srv.error_line(200), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    testing::client late(srv.port());
    EXPECT_TRUE(refused(late, 1000));
    EXPECT_EQ(text_of(srv.error_line(1000)), prefix + "10 connections since the last report");

    // a descriptor comes free: the next peer is served
    peers.front().reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    testing::client served(srv.port());
    served.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(testing::mask_date(served.reply()),
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\nok");
}

// Any other temporary failure is retried after a pause that doubles with each failure in a row, up
// to a second, here a thread that cannot be made for the connection: its user may have no more tasks,
// while each peer holds a thread with a head it never finishes.
// Out of threads, a connection whose head has come is refused at once with the server's 503, and one
// line a second at most says so. Connections no longer hold a thread while their heads come, so the
// thread here is held by a body that is read after the handler and never ends.
TEST(ServerAccept, RefusesWith503WhenNoThreadCanBeMade) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "needs a build without sanitizers (their runtimes start threads of their own)";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the server as a user of its own";
    // the main thread, the two waiters' (between requests, and for heads), and one for a connection
    child_server srv({.descriptors = 1024, .threads = 4});
    const std::regex line("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d http: no thread for connection 127\\.0\\.0\\.1:\\d+: "
                          "resource temporarily unavailable; refused 1 connection");
    const std::string refusal =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
        "Date: *\r\n\r\n503 Service Unavailable";

    testing::client holder(srv.port());
    holder.send("POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n");
    // the holder's turn has its thread once a peer is refused for want of one
    std::string first;
    std::vector<std::unique_ptr<testing::client>> refused_peers;
    for (int i = 0; i < 50 && first.empty(); ++i) {
        refused_peers.push_back(std::make_unique<testing::client>(srv.port()));
        refused_peers.back()->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        first = srv.error_line(100);
    }
    ASSERT_TRUE(std::regex_match(first, line)) << first;
    EXPECT_EQ(testing::mask_date(refused_peers.back()->rest()), refusal);
    // the next one within the second is refused the same way, without a line
    testing::client again(srv.port());
    again.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(testing::mask_date(again.rest()), refusal);

    // the held thread comes free: the next peer is served on it
    holder.send("0\r\n\r\n");
    EXPECT_NE(holder.rest().find("\r\n\r\nok"), std::string::npos);
    holder.reset();
    std::string served;
    for (int i = 0; i < 100 && served.find("\r\n\r\nok") == std::string::npos; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        testing::client next(srv.port());
        next.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        served = next.rest();
    }
    EXPECT_NE(served.find("\r\n\r\nok"), std::string::npos) << served;
}

}  // namespace
}  // namespace tally::http
