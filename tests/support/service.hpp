#pragma once
// What the end-to-end tests stand on: a temporary working directory laid out as the service expects,
// the real service binary started in it, and raw HTTP over real sockets to 127.0.0.1:8080.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace tally::testing {

std::filesystem::path service_binary();
std::filesystem::path admin_binary();
std::filesystem::path source_dir();
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view contents);

// Runs SQL on a database file (made when missing); fails the test on an error.
void run_sql(const std::filesystem::path& db_file, std::string_view sql);
// The shipped schema (database/schema.sql).
std::string shipped_schema();

// A working directory: frontend/index.html, scripts/app.js and database/data.db with the shipped schema.
struct workdir {
    temp_dir dir;
    workdir();
    std::filesystem::path db_file() const { return dir.path() / "database" / "data.db"; }
    std::filesystem::path operator/(const std::string& rel) const { return dir.path() / rel; }
};

// Unsets every TALLY_* variable of this process's environment: called in a child before it starts the
// service, so that the service gets only the settings its test gives it, not the test run's own.
void unset_service_settings();

// The TALLY_SESSIONS a service gets unless a test says otherwise: the test process's own
// TALLY_E2E_SESSIONS, so that a whole suite can run again with "off"; unset when that is unset.
std::optional<std::string> default_sessions_setting();

// The real service, started in a working directory. Its standard output and error go to files of
// their own outside that directory. Killed on destruction.
//
// While a service runs without sessions (TALLY_SESSIONS unset, or anything but "on"), every reply that
// connection::read_reply reads is checked for a Set-Cookie header: the open service never sets one.
class service {
public:
    struct options {
        std::optional<std::string> mode = "release";  // TALLY_MODE; nullopt leaves it unset
        std::optional<std::string> sessions = default_sessions_setting();  // TALLY_SESSIONS; nullopt: unset
        std::vector<std::pair<std::string, std::string>> env;
        bool wait = true;  // wait until it listens
        bool terminal = false;  // standard output is a pseudo terminal, copied to out() as it comes
        // JOURNAL_STREAM names its standard error, as systemd does when that is the journal; else the
        // variable is unset, whatever the test's own environment holds
        bool journal_stderr = false;
        std::optional<std::pair<uid_t, gid_t>> user = std::nullopt;  // run as this user and group (needs root)
        // the soft and hard limits of open descriptors, with none but 0, 1 and 2 open at the start
        struct limits {
            unsigned soft, hard;
        };
        std::optional<limits> descriptor_limits = std::nullopt;
    };
    service(const std::filesystem::path& cwd, options o);
    explicit service(const std::filesystem::path& cwd) : service(cwd, options{}) {}
    ~service();
    service(const service&) = delete;
    service& operator=(const service&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the process has ended by itself, waiting up to `limit`; nullopt if still running.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    std::string out() const;
    std::string err() const;
    // Waits until standard output (or error) holds `text`; gives the whole output then (or what there is).
    std::string wait_out(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    std::string wait_err(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    void kill();

private:
    pid_t pid_ = -1;
    temp_dir logs_;
    int terminal_ = -1;  // the pseudo terminal's master side
    std::thread copier_;
    std::optional<int> status_;
    bool open_ = false;  // runs without sessions: counted in open_services
};

// A process's peak resident memory so far (VmHWM in /proc/<pid>/status), in bytes; 0 when it cannot
// be read.
std::size_t peak_resident_bytes(pid_t pid);

// Whether this process may start the service as `uid`/`gid` (it runs as root, and the system lets it
// switch). A test that needs file permissions to bind the service runs it as such a user.
bool can_run_as(uid_t uid, gid_t gid);
// Gives `dir` and everything in it to `uid`/`gid`.
void give_tree(const std::filesystem::path& dir, uid_t uid, gid_t gid);

// Which loopback address a client connects to: 127.0.0.1 or ::1.
enum class loopback { v4, v6 };

// Waits until something accepts on 127.0.0.1:8080 (or `port` of `address`) (true), or `limit` passes.
bool wait_listening(std::chrono::milliseconds limit, unsigned short port = 8080, loopback address = loopback::v4);

// One client connection to 127.0.0.1:8080, or another port or ::1.
class connection {
public:
    explicit connection(unsigned short port = 8080, loopback address = loopback::v4);
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void send(std::string_view bytes);
    // Reads one whole reply: the head, then the body by its framing (Content-Length, chunked, or to the
    // close). `bodyless` for replies to HEAD. The reply as received, chunked framing included.
    std::string read_reply(bool bodyless = false);
    // Everything until the peer closes.
    std::string read_to_close();
    // What comes up to and including the first `text` (the rest stays for the next read); what came
    // when the peer closes or 10 s pass without a byte before it.
    std::string read_until(std::string_view text);
    // Whether the peer has closed (reads nothing more within `limit`... and sees end of stream).
    bool closed_by_peer(std::chrono::milliseconds limit = std::chrono::seconds(2));
    void shutdown_send();

private:
    bool fill();  // reads more into buffer_; false at end of stream
    int fd_ = -1;
    std::string buffer_;
};

// Sends `request` on a fresh connection and reads one reply.
std::string send_request(std::string_view request, bool bodyless = false, unsigned short port = 8080);

// Sends what this process writes on a file descriptor (1 or 2) to a file until stop() or destruction,
// so that tests of in-process layers can read their output.
class fd_capture {
public:
    explicit fd_capture(int fd);
    ~fd_capture();
    fd_capture(const fd_capture&) = delete;
    fd_capture& operator=(const fd_capture&) = delete;
    std::string stop();  // restores the descriptor and gives what was written

private:
    int fd_;
    int saved_ = -1;
    temp_dir dir_;
    std::string text_;
};
// GET/POST helpers: a full HTTP/1.1 request with Host and, for POST, Content-Length.
std::string get(std::string_view target, std::string_view extra_headers = "");
std::string post(std::string_view target, std::string_view body, std::string_view extra_headers = "");

// The reply with the value of its Date header replaced by "<date>", after checking it is present.
std::string mask_date(std::string reply);
// Parts of a reply.
int status_of(std::string_view reply);
std::string body_of(std::string_view reply);  // de-chunked
std::string header_of(std::string_view reply, std::string_view name);  // first value, or ""

}  // namespace tally::testing
