// A long history goes out in pieces, with the bytes of the reply that the listing always gave: a
// connection holds one piece of its text, not the whole of it, and no read of the file while a piece
// waits for a client that reads slowly. The listing used to build the whole text first: 40 clients
// that did not read a 100,000-row history took the service from 15 to 1,069 MiB, and a slow reader
// held no lock only because the reply was built before it was sent.

#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

constexpr const char* json_type = "Content-Type: application/json\r\n";

// The rows of make_history(n), as the listing writes them at `indent`.
std::string time_of(long i) {
    char t[32];
    std::snprintf(t, sizeof t, "2024-05-%02ldT10:%02ld:00.000Z", 1 + i % 28, i % 60);
    return t;
}
std::string entry(std::string_view indent, long i) {
    const std::string in(indent);
    return in + "{\n" + in + "    \"uid\": " + std::to_string(i % 20) + ",\n" + in + "    \"tid\": " +
           std::to_string(i % 50) + ",\n" + in + "    \"time\": \"" + time_of(i) + "\",\n" + in +
           "    \"pointsGained\": " + std::to_string(i % 7) + "\n" + in + "}";
}
// The 200's body for rows 1 to n, and the 404's bare list of them.
std::string history_text(long n) {
    std::string out = "{\n    \"history\": [\n";
    for (long i = 1; i <= n; ++i) out += entry("        ", i) + (i < n ? ",\n" : "\n");
    return out + "    ]\n}";
}
std::string bare_text(long n) {
    std::string out = "[\n";
    for (long i = 1; i <= n; ++i) out += entry("    ", i) + (i < n ? ",\n" : "\n");
    return out + "]";
}

// n rows of history, row i holding (i % 20, i % 50, time_of(i), i % 7); and ann, an admin.
void make_history(const workdir& wd, long n) {
    run_sql(wd.db_file(), "INSERT INTO users VALUES (1, 'ann', 'ann-pw', 'admin');"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(n) +
                              ") INSERT INTO history SELECT i % 20, i % 50, "
                              "printf('2024-05-%02dT10:%02d:00.000Z', 1 + i % 28, i % 60), i % 7 FROM n;");
}

// Runs `sql` as another writer of the file would, waiting for the file's lock as the service's
// writers do.
void write_meanwhile(const workdir& wd, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(wd.db_file().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

// A client that reads slowly: a receive buffer of a few KiB, so that the service soon has to wait
// for it, far from the end of a long reply.
class slow_reader {
public:
    explicit slow_reader(std::string_view request) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(8080);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::send(fd_, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    }
    ~slow_reader() { ::close(fd_); }
    slow_reader(const slow_reader&) = delete;
    slow_reader& operator=(const slow_reader&) = delete;

    // Reads until `n` bytes have come (or the service closed, or 10 s passed without a byte).
    void take(std::size_t n) {
        while (got_.size() < n && more()) {
        }
    }
    // Everything until the service closes.
    std::string rest() {
        while (more()) {
        }
        return got_;
    }

private:
    bool more() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string got_;
};

// The modes to run each case in: the suite's own (open), and with sessions (a logged-in admin).
struct mode {
    std::optional<std::string> sessions;
    std::string name() const { return sessions.value_or("unset"); }
};
const mode modes[] = {{default_sessions_setting()}, {std::string("on")}};

class LongHistory : public ::testing::Test {
protected:
    workdir wd;
    std::unique_ptr<service> svc;
    std::string cookie;  // the "Cookie: ..." line with sessions, else nothing

    void start(const mode& m) {
        svc.reset();  // the port is the next one's
        service::options o;
        o.sessions = m.sessions;
        svc = std::make_unique<service>(wd.dir.path(), o);
        cookie.clear();
        if (m.sessions == "on") {
            const std::string reply = post("/login", R"({"name": "ann", "password": "ann-pw"})", json_type);
            std::smatch token;
            const std::string set = header_of(reply, "Set-Cookie");
            ASSERT_TRUE(std::regex_search(set, token, std::regex("^(tally-session=[^;]+);"))) << reply;
            cookie = "Cookie: " + token[1].str() + "\r\n";
        }
    }
    // `closing`: the service closes the connection after the reply, so that its end shows
    std::string history_request(bool closing = false) const {
        return "GET /getHistory HTTP/1.1\r\nHost: x\r\n" + cookie + (closing ? "Connection: close\r\n" : "") + "\r\n";
    }
};

// Several pieces (about 2 MB), each a chunk: the body is the one text of the whole listing.
TEST_F(LongHistory, ComesInPiecesWithTheBytesOfOneReply) {
    make_history(wd, 15000);
    for (const mode& m : modes) {
        start(m);
        connection c;
        c.send(history_request());
        const std::string reply = c.read_reply();
        EXPECT_EQ(status_of(reply), 200) << m.name();
        EXPECT_EQ(header_of(reply, "Content-Type"), "application/json; charset=utf-8") << m.name();
        EXPECT_EQ(header_of(reply, "Transfer-Encoding"), "chunked") << m.name();
        EXPECT_EQ(body_of(reply), history_text(15000)) << m.name();
        // more than one chunk besides the last, empty one
        const std::regex size_line("\r\n[0-9a-f]+\r\n");
        const auto chunks = std::distance(std::sregex_iterator(reply.begin(), reply.end(), size_line), std::sregex_iterator());
        EXPECT_GT(chunks, 2) << m.name();
        // the connection goes on
        c.send(history_request());
        EXPECT_EQ(body_of(c.read_reply()), history_text(15000)) << m.name();
    }
}

// The 404 for a row that cannot be read holds the rows before it, also when they take many pieces.
TEST_F(LongHistory, AnUnreadableRowLateInTheTableGives404WithTheRowsBeforeIt) {
    make_history(wd, 15000);
    run_sql(wd.db_file(), "UPDATE history SET pointsGained = 'many' WHERE rowid = 14990;");
    for (const mode& m : modes) {
        start(m);
        connection c;
        c.send(history_request());
        const std::string reply = c.read_reply();
        EXPECT_EQ(status_of(reply), 404) << m.name();
        EXPECT_EQ(header_of(reply, "Content-Type"), "application/json; charset=utf-8") << m.name();
        EXPECT_EQ(body_of(reply), bare_text(14989)) << m.name();
    }
}

// While the service waits for a slow reader, no read of the file is held: a completion is stored at
// once (a held read would keep it waiting for the lock until the store gives up, and answer 304), and
// the reply holds the history as it was when the listing began.
TEST_F(LongHistory, ASlowReaderHoldsNoReadOfTheFile) {
    make_history(wd, 100000);
    start(modes[0]);
    slow_reader reader(history_request(true));
    reader.take(1000);  // the head and the first bytes: the listing has read the whole table once
    const std::string done = post("/completeTask", R"({"uid": 9, "tid": 9, "time": "meanwhile", "pointsGained": 1})");
    EXPECT_EQ(status_of(done), 200) << done;
    const std::string reply = reader.rest();
    EXPECT_TRUE(reply.ends_with("\r\n0\r\n\r\n")) << reply.substr(reply.size() > 200 ? reply.size() - 200 : 0);
    EXPECT_EQ(body_of(reply), history_text(100000));
}

// A row that another writer of the file makes unreadable while the reply is on its way cannot be in
// it, and the 200 has gone out already: the reply is cut short (no end of its chunks), and the log
// line says why. A client sees a failed request, not a whole reply that is wrong.
TEST_F(LongHistory, ARowThatChangesWhileTheReplyIsOnItsWayCutsItShort) {
    make_history(wd, 100000);
    for (const mode& m : modes) {
        start(m);
        slow_reader reader(history_request(true));
        reader.take(1000);
        write_meanwhile(wd, "UPDATE history SET pointsGained = 'many' WHERE rowid = 99990;");
        const std::string reply = reader.rest();
        EXPECT_EQ(status_of(reply), 200) << m.name();
        EXPECT_FALSE(reply.ends_with("\r\n0\r\n\r\n")) << m.name();
        EXPECT_LT(body_of(reply).size(), history_text(99989).size()) << m.name();
        const std::string log = svc->wait_out("Error #01: ");
        EXPECT_TRUE(std::regex_search(log, std::regex("\\| 200 \\|[^\n]*\"/getHistory\"\nError #01: the history changed "
                                                      "while it was sent: a row can no longer be read\n")))
            << m.name() << ":\n" << log;
        write_meanwhile(wd, "UPDATE history SET pointsGained = 99990 % 7 WHERE rowid = 99990;");
    }
}

// 20 clients that take the head of a 100,000-row history (about 12 MB) and read no further cost a
// piece each, not the whole text each (about 500 MB before).
TEST_F(LongHistory, ClientsThatDoNotReadCostAPieceEach) {
    make_history(wd, 100000);
    start(modes[0]);
    EXPECT_EQ(status_of(get("/getTasks")), 200);
    const std::size_t before = peak_resident_bytes(svc->pid());
    std::vector<std::unique_ptr<slow_reader>> readers;
    for (int i = 0; i < 20; ++i) readers.push_back(std::make_unique<slow_reader>(history_request()));
    for (auto& r : readers) r->take(1000);
    const std::size_t grown = peak_resident_bytes(svc->pid()) - before;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer gives every thread caches and shadow of its own, and a busy machine has more of
    // the readers' threads at once: about 90 MiB here, still far from a whole text each
    constexpr std::size_t bound = std::size_t{192} << 20;
#else
    constexpr std::size_t bound = std::size_t{96} << 20;
#endif
    EXPECT_LT(grown, bound) << (grown >> 20) << " MiB";
}

}  // namespace
}  // namespace tally::testing
