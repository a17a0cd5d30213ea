// Accept failures the system marks temporary, produced for real: a server process whose descriptor
// limit runs out while peers keep connecting.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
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

class child_server {
public:
    explicit child_server(rlim_t descriptor_limit) {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::close_range(3, ~0U, 0);
            rlimit rl{descriptor_limit, descriptor_limit};
            ::setrlimit(RLIMIT_NOFILE, &rl);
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

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string out_pending_, err_pending_;
    unsigned short port_ = 0;
};

TEST(ServerAccept, RetriesTemporaryFailuresWithDoublingPauses) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtimes open descriptors of their own (to probe memory, to report), and in a
    // process that has none left they report errors that are not there.
    GTEST_SKIP() << "needs a build without sanitizers";
#endif
    child_server srv(12);
    const std::regex line("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d http: Accept error: accept tcp 127\\.0\\.0\\.1:" +
                          std::to_string(srv.port()) + ": accept: too many open files; retrying in (\\d+m?s)");
    auto pause_of = [&](const std::string& l) {
        std::smatch m;
        return std::regex_match(l, m, line) ? m[1].str() : "unexpected line: " + l;
    };

    // connect until the server has no descriptor left for the next peer
    std::vector<std::unique_ptr<testing::client>> peers;
    std::string first;
    for (int i = 0; i < 30 && first.empty(); ++i) {
        peers.push_back(std::make_unique<testing::client>(srv.port()));
        first = srv.error_line(300);
    }
    ASSERT_FALSE(first.empty()) << "no accept failed";
    std::vector<std::string> pauses{pause_of(first)};
    while (pauses.size() < 10) {
        std::string l = srv.error_line(3000);
        if (l.empty()) break;
        pauses.push_back(pause_of(l));
    }
    EXPECT_EQ(pauses, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms", "1s",
                                                "1s"}));

    // a descriptor comes free: the waiting peer is taken, and the next failure starts over at 5ms
    peers.front().reset();
    peers.push_back(std::make_unique<testing::client>(srv.port()));
    std::string after;
    for (int i = 0; i < 5 && after != "5ms"; ++i) after = pause_of(srv.error_line(3000));
    EXPECT_EQ(after, "5ms");
}

}  // namespace
}  // namespace tally::http
