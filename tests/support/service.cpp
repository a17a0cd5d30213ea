/*
 * Runs the service under test as a child process and talks to it over plain loopback sockets, with
 * helpers for files, SQL and HTTP replies. A service forks and executes the binary with its output
 * sent to log files, waits until that very child listens, and kills and reaps it on destruction. A
 * connection gathers received bytes in one buffer, from which its read methods cut pieces and
 * leave the rest for the next call. The services and the reply reader share a counter of services
 * running without sessions, which makes read_reply() check for cookies.
 */
#include "tests/support/service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace tally::testing {
namespace fs = std::filesystem;

fs::path service_binary() { return TALLY_BINARY; }
fs::path admin_binary() { return TALLY_ADMIN_BINARY; }
fs::path source_dir() { return TALLY_SOURCE_DIR; }

// A file that can't be opened gives an empty string, not an error, so the wait functions can poll
// a log that the child has yet to create.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, std::string_view contents) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// The ASSERT macros return from this function only, so a caller goes on after a failure. The error
// text is copied and the database closed before the last check for the same reason: nothing after
// a failed check would run.
void run_sql(const fs::path& db_file, std::string_view sql) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open(db_file.c_str(), &db);
    ASSERT_EQ(rc, SQLITE_OK) << db_file;
    char* message = nullptr;
    rc = sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &message);
    std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text << "\n" << sql;
}

std::string shipped_schema() { return read_file(source_dir() / "database" / "schema.sql"); }

workdir::workdir() {
    write_file(dir.path() / "frontend" / "index.html", "<!doctype html>\n<title>Tally</title>\n<p>Hello</p>\n");
    write_file(dir.path() / "scripts" / "app.js", "console.log(\"tally\");\n");
    fs::create_directories(dir.path() / "database");
    run_sql(db_file(), shipped_schema());
}

namespace {

// Whether process `pid` holds the socket that listens on 127.0.0.1:8080: a test must talk to its
// own service, never to another process that happens to hold the port.
bool listens_on_service_port(pid_t pid) {
    // Two steps: the kernel's table of IPv4 sockets gives the inode of the listening socket, then
    // the process's descriptor links are searched for that inode.
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::string inode;
    std::getline(tcp, line);  // the column names
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (local == "0100007F:1F90" && state == "0A") break;
        // Cleared after each row that doesn't match, so that an inode left after the loop can only
        // be that of the match.
        inode.clear();
    }
    if (inode.empty()) return false;
    std::string wanted = "socket:[" + inode + "]";
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        // A descriptor may be closed between the listing and this read; the error code turns that
        // into an empty path, which matches nothing, instead of an exception.
        if (fs::read_symlink(fd.path(), link_ec).string() == wanted) return true;
    }
    return false;
}

}  // namespace

// Zero means that the process or the line was not found. For "VmHWM:  123 kB" the number parser
// skips the blanks, stops at " kB" and yields 123, so the result is 125952.
std::size_t peak_resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;  // "VmHWM:  123 kB"
    return 0;
}

// Tried in a child because a process that gives up root can't take it back. The user comes last:
// once it has changed, the right to set groups is gone. The child leaves by _exit so that it runs
// none of the test program's exit handlers.
bool can_run_as(uid_t uid, gid_t gid) {
    if (::geteuid() != 0) return false;
    pid_t child = ::fork();
    if (child == 0) _exit(::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 ? 0 : 1);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The recursive walk doesn't yield its starting directory, hence the separate call first. Entries
// use lchown so that a symbolic link changes owner itself and its target, perhaps outside the
// tree, does not.
void give_tree(const fs::path& dir, uid_t uid, gid_t gid) {
    EXPECT_EQ(::chown(dir.c_str(), uid, gid), 0) << dir;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        EXPECT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
}

// Each try opens a fresh connection and closes it at the end of the round, so the listener sees a
// short, empty connection on success.
bool wait_listening(std::chrono::milliseconds limit, unsigned short port, loopback address) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        connection c(port, address);
        if (c.connected()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

namespace {

// Services of this process that run without sessions: while there is one, no reply may set a cookie.
std::atomic<int> open_services{0};

}  // namespace

// Names are collected first and removed afterwards, since unsetenv changes the very array being
// walked.
void unset_service_settings() {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with("TALLY_")) names.emplace_back(entry.substr(0, entry.find('=')));
    }
    for (const std::string& name : names) ::unsetenv(name.c_str());
}

// A variable that is set but empty gives an empty string, which differs from no value at all.
std::optional<std::string> default_sessions_setting() {
    const char* value = std::getenv("TALLY_E2E_SESSIONS");
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

service::service(const fs::path& cwd, options o) {
    // An option left unset counts as running without sessions too, since an empty optional is
    // unequal to "on". The destructor takes the count back.
    open_ = o.sessions != "on";
    if (open_) ++open_services;
    std::string out = (logs_.path() / "stdout").string();
    std::string err = (logs_.path() / "stderr").string();
    int terminal_side = -1;
    if (o.terminal && ::openpty(&terminal_, &terminal_side, nullptr, nullptr, nullptr) != 0)
        ADD_FAILURE() << "openpty failed";
    pid_ = ::fork();
    // Setup failures in the child show up as exit statuses through wait_exit(): 124 for fstat, 125
    // for the descriptor limit, 126 for the change of user, 127 for the working directory or the
    // exec.
    if (pid_ == 0) {
        if (::chdir(cwd.c_str()) != 0) _exit(127);
        int fo = terminal_side >= 0 ? terminal_side : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fo, STDOUT_FILENO);
        ::dup2(fe, STDERR_FILENO);
        int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, STDIN_FILENO);
        // no setting of the service comes from the test's own environment: what a test does not
        // set is unset, so that the default run shows the service as it runs without any
        unset_service_settings();
        if (o.mode) ::setenv("TALLY_MODE", o.mode->c_str(), 1);
        else ::unsetenv("TALLY_MODE");
        if (o.sessions) ::setenv("TALLY_SESSIONS", o.sessions->c_str(), 1);
        else ::unsetenv("TALLY_SESSIONS");
        ::unsetenv("JOURNAL_STREAM");
        if (o.journal_stderr) {
            // JOURNAL_STREAM holds the device and inode of the stream, so they must be read from
            // standard error after it was redirected to the log file.
            struct stat info {};
            if (::fstat(STDERR_FILENO, &info) != 0) _exit(124);
            ::setenv("JOURNAL_STREAM", (std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino)).c_str(), 1);
        }
        // Applied last, so an entry here overrides the mode, the sessions setting and the journal
        // variable set above.
        for (auto& [k, v] : o.env) ::setenv(k.c_str(), v.c_str(), 1);
        // after its files are open: they stay the test's
        if (o.user && (::setgroups(0, nullptr) != 0 || ::setgid(o.user->second) != 0 || ::setuid(o.user->first) != 0))
            _exit(126);
        if (o.descriptor_limits) {
            ::close_range(3, ~0U, 0);
            // With all descriptors from 3 up closed first, the service starts with just its three
            // standard ones and the limit leaves a known number free.
            const rlimit limit{o.descriptor_limits->soft, o.descriptor_limits->hard};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
        }
        std::string bin = service_binary().string();
        ::execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop its copy of the terminal side: while any copy is open, the copier's
    // read would not end when the service does.
    if (terminal_side >= 0) {
        ::close(terminal_side);
        write_file(out, "");
        // The thread holds copies of the descriptor and the path and touches no member. Opening
        // the file anew for each chunk flushes it at once, so wait_out() sees the text while the
        // service still runs.
        copier_ = std::thread([fd = terminal_, out] {
            char chunk[4096];
            for (;;) {
                ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n <= 0) return;
                std::ofstream(out, std::ios::binary | std::ios::app).write(chunk, n);
            }
        });
    }
    if (o.wait) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            // A zero limit polls once: a service that has already ended stops the wait early and
            // its status is kept for later calls.
            if (wait_exit(std::chrono::milliseconds(0))) break;
            if (listens_on_service_port(pid_)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the service did not start listening on 127.0.0.1:8080 (is another process holding it?); stderr:\n"
                      << this->err();
    }
}

// The order matters. Killing the service closes its side of the terminal, which ends the copier's
// read and lets the join return; only then may the descriptor that the thread reads be closed.
service::~service() {
    if (open_) --open_services;
    kill();
    if (copier_.joinable()) copier_.join();
    if (terminal_ >= 0) ::close(terminal_);
}

// Does nothing once a status is known, because a reaped process number may belong to another
// process by then. After a kill here, wait_exit() returns -1.
void service::kill() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        status_ = -1;
    }
}

std::optional<int> service::wait_exit(std::chrono::milliseconds limit) {
    if (status_) return status_;
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // An exit status is passed on as it is; a signal is added to 128, so an end by SIGTERM
            // (15) gives 143.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        // The clock is checked after the poll, so even a zero limit looks at the process once.
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string service::out() const { return read_file(logs_.path() / "stdout"); }
std::string service::err() const { return read_file(logs_.path() / "stderr"); }

namespace {
// Returns the file's contents whether or not the text appeared, so a caller must check the result
// to tell a match from a timeout.
std::string wait_for(const fs::path& file, std::string_view text, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::string s = read_file(file);
        if (s.find(text) != std::string::npos || std::chrono::steady_clock::now() >= until) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
}  // namespace

std::string service::wait_out(std::string_view text, std::chrono::milliseconds limit) const {
    return wait_for(logs_.path() / "stdout", text, limit);
}
std::string service::wait_err(std::string_view text, std::chrono::milliseconds limit) const {
    return wait_for(logs_.path() / "stderr", text, limit);
}

connection::connection(unsigned short port, loopback address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    a6.sin6_addr = in6addr_loopback;
    const bool v6 = address == loopback::v6;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int connected = v6 ? ::connect(fd_, reinterpret_cast<sockaddr*>(&a6), sizeof a6)
                             : ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (connected != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

connection::~connection() {
    if (fd_ >= 0) ::close(fd_);
}

void connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer an error instead of a SIGPIPE that would end the test
        // program. A short send continues with the remainder; an error ends the call silently.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Closes the sending direction only; replies can still be read.
void connection::shutdown_send() { ::shutdown(fd_, SHUT_WR); }

// Adds one batch of bytes to the buffer. A ten-second silence, a close by the peer and an error
// all give false, so the readers treat them alike and hand over what they have.
bool connection::fill() {
    // a reply that never comes must not hang the suite
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::string connection::read_to_close() {
    while (fill()) {
    }
    return std::exchange(buffer_, {});
}

// Returns everything through the end of the text and keeps what follows for the next read. If the
// text never comes, the result is all that arrived, without it.
std::string connection::read_until(std::string_view text) {
    std::size_t at;
    while ((at = buffer_.find(text)) == std::string::npos) {
        if (!fill()) return std::exchange(buffer_, {});
    }
    std::string got = buffer_.substr(0, at + text.size());
    buffer_.erase(0, at + text.size());
    return got;
}

bool connection::closed_by_peer(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char c;
    // Peeking leaves a waiting byte in the socket for later reads. Only an orderly close counts: a
    // timeout, waiting data or an error gives false.
    return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
}

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast is needed because tolower is undefined for negative values, which a plain char may
    // hold.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Cuts exactly one reply off the stream, so several can be read in turn from one connection. When
// the stream ends early, the partial bytes are returned and the buffer is left empty.
std::string connection::read_reply(bool bodyless) {
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return std::exchange(buffer_, {});
    }
    head_end += 4;
    std::string head = buffer_.substr(0, head_end);
    int status = status_of(head);
    if (status >= 100 && status < 200) {
        // an interim reply: hand it over with the final one that follows
        std::string interim = buffer_.substr(0, head_end);
        buffer_.erase(0, head_end);
        return interim + read_reply(bodyless);
    }
    std::string te = lower(header_of(head, "Transfer-Encoding"));
    std::string cl = header_of(head, "Content-Length");
    std::size_t total = head_end;
    // Tested before the length headers: a reply to HEAD may announce a length that no body
    // follows, and waiting for it would run into the timeout.
    if (bodyless || status == 204 || status == 304) {
    } else if (te == "chunked") {
        // Walks the chunks to find the end. For "5\r\nhello\r\n0\r\n\r\n", counted from the body's
        // start, the first line ends at 1, so the next chunk begins at 1+2+5+2 = 10; the zero
        // chunk ends at 15, the total body length.
        std::size_t pos = head_end;
        for (;;) {
            std::size_t eol;
            while ((eol = buffer_.find("\r\n", pos)) == std::string::npos)
                if (!fill()) return std::exchange(buffer_, {});
            std::size_t size = std::stoul(buffer_.substr(pos, eol - pos), nullptr, 16);
            std::size_t need = eol + 2 + size + 2;
            while (buffer_.size() < need)
                if (!fill()) return std::exchange(buffer_, {});
            pos = need;
            if (size == 0) break;
        }
        total = pos;
    } else if (!cl.empty()) {
        total = head_end + std::stoul(cl);
        while (buffer_.size() < total)
            if (!fill()) return std::exchange(buffer_, {});
    } else {
        // With neither framing header, the body lasts until the connection closes.
        while (fill()) {
        }
        total = buffer_.size();
    }
    std::string reply = buffer_.substr(0, total);
    buffer_.erase(0, total);
    if (open_services > 0) {
        EXPECT_EQ(header_of(head, "Set-Cookie"), "") << "a service without sessions set a cookie:\n" << head;
    }
    return reply;
}

std::string send_request(std::string_view request, bool bodyless, unsigned short port) {
    connection c(port);
    EXPECT_TRUE(c.connected()) << "nothing listens on 127.0.0.1:8080";
    c.send(request);
    return c.read_reply(bodyless);
}

// Each extra header must end with its own line break, as the blank line that ends the head is
// added right after them.
std::string get(std::string_view target, std::string_view extra_headers) {
    return send_request("GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost:8080\r\n" + std::string(extra_headers) +
                    "\r\n");
}

std::string post(std::string_view target, std::string_view body, std::string_view extra_headers) {
    return send_request("POST " + std::string(target) + " HTTP/1.1\r\nHost: localhost:8080\r\n" +
                    std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                    std::string(body));
}

// Replaces the one value that changes from run to run, so that whole replies can be compared. The
// 8 skips the line break and "Date: ".
std::string mask_date(std::string reply) {
    std::size_t head_end = reply.find("\r\n\r\n");
    std::size_t at = reply.find("\r\nDate: ");
    EXPECT_TRUE(at != std::string::npos && at < head_end) << "no Date header in:\n" << reply;
    if (at == std::string::npos) return reply;
    at += 8;
    std::size_t end = reply.find("\r\n", at);
    reply.replace(at, end - at, "<date>");
    return reply;
}

fd_capture::fd_capture(int fd) : fd_(fd) {
    // Text buffered before the capture must reach the old target now, or it would land in the
    // captured file.
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    int f = ::open((dir_.path() / "captured").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(f, fd_);
    ::close(f);
}

fd_capture::~fd_capture() { stop(); }

std::string fd_capture::stop() {
    if (saved_ >= 0) {
        // Flushed before the descriptor is put back, so that output still in buffers is captured.
        // Later calls, the destructor's included, find no saved descriptor and return the kept
        // text.
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
        text_ = read_file(dir_.path() / "captured");
    }
    return text_;
}

int status_of(std::string_view reply) {
    // In "HTTP/1.1 200" the status takes characters 9 to 11, hence the minimum of 12. Anything
    // else gives 0.
    if (reply.size() < 12 || reply.substr(0, 5) != "HTTP/") return 0;
    return std::atoi(std::string(reply.substr(9, 3)).c_str());
}

// The search begins after the first line break, which skips the status line, and ignores case in
// names. The first match wins, and a missing header looks the same as an empty one.
std::string header_of(std::string_view reply, std::string_view name) {
    std::size_t head_end = reply.find("\r\n\r\n");
    std::string_view head = reply.substr(0, head_end);
    std::string wanted = lower(name) + ":";
    std::size_t pos = head.find("\r\n");
    while (pos != std::string_view::npos && pos < head.size()) {
        std::size_t start = pos + 2;
        std::size_t end = head.find("\r\n", start);
        std::string_view line = head.substr(start, end == std::string_view::npos ? head.size() - start : end - start);
        if (lower(line.substr(0, wanted.size())) == wanted) {
            std::string_view v = line.substr(wanted.size());
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            return std::string(v);
        }
        pos = end;
    }
    return "";
}

std::string body_of(std::string_view reply) {
    std::size_t head_end = reply.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return "";
    std::string_view body = reply.substr(head_end + 4);
    if (lower(header_of(reply, "Transfer-Encoding")) != "chunked") return std::string(body);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t eol = body.find("\r\n", pos);
        if (eol == std::string_view::npos) break;
        std::size_t size = std::stoul(std::string(body.substr(pos, eol - pos)), nullptr, 16);
        if (size == 0) break;
        out += body.substr(eol + 2, size);
        // Steps over the size line, the data and its line break: for "3\r\nabc\r\n" the size line
        // ends at 1, the data starts at 3 and the next chunk at 8. A body cut short gives the data
        // that arrived.
        pos = eol + 2 + size + 2;
    }
    return out;
}

}  // namespace tally::testing
