// The README's reverse proxy in front of the real service: deploy/nginx/tally.conf as shipped (only its
// file paths pointed at a temporary directory, its ports moved to 18080 and 18443 on the loopback
// address, its IPv6 listeners dropped, and its basic authentication uncommented for the service
// without sessions), Debian's nginx, a throw-away certificate and password file from openssl, and
// curl as the client. With sessions, the service's own login: a Secure __Host- cookie over HTTPS.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/process.hpp"
#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

namespace fs = std::filesystem;

const std::string nginx = TALLY_NGINX;
const std::string openssl = TALLY_OPENSSL;
const std::string curl = TALLY_CURL;
constexpr unsigned short http_port = 18080;
constexpr unsigned short https_port = 18443;
const std::string https = "https://127.0.0.1:" + std::to_string(https_port);

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct answer {
    int status = 0;
    std::string head;
    std::string body;
};

class Proxy : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [tool, name] : {std::pair{nginx, "nginx"}, {openssl, "openssl"}, {curl, "curl"}})
            if (tool.empty()) GTEST_SKIP() << name << " was not found when the build was configured (tools/install-deps --test)";
        // nginx's workers run as nobody when the test runs as root: they must reach the password file
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        const fs::path d = dir.path();
        const program_result cert = run_program(
            {openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
             "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
             (d / "key.pem").string(), "-out", (d / "cert.pem").string()});
        ASSERT_EQ(cert.status, 0) << cert.err;
        const program_result hash = run_program({openssl, "passwd", "-6", "-stdin"}, {}, "open sesame\n");
        ASSERT_EQ(hash.status, 0) << hash.err;
        write_file(d / "htpasswd", "ann:" + hash.out);
        fs::permissions(d / "htpasswd", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);

        const std::string shipped = read_file(source_dir() / "deploy" / "nginx" / "tally.conf");
        for (const char* listen : {"listen 80;", "listen 443 ssl;", "/etc/nginx/tally/", "    #auth_basic "})
            ASSERT_NE(shipped.find(listen), std::string::npos) << "the shipped site has no " << listen;
        // ports of the test's own, as a machine that runs the test may run an nginx of its own
        std::string site = replaced(shipped, "/etc/nginx/tally/", d.string() + "/");
        site = replaced(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(http_port) + ";");
        site = replaced(site, "listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(https_port) + " ssl;");
        site = std::regex_replace(site, std::regex(" *listen \\[::\\][^\n]*\n"), "");
        if (basic_auth) site = replaced(site, "    #auth_basic", "    auth_basic");
        write_file(d / "site.conf", site);
        std::string conf = "daemon off;\npid " + (d / "nginx.pid").string() + ";\nerror_log " + (d / "error.log").string() +
                           ";\n" + (::geteuid() == 0 ? "user nobody nogroup;\n" : "") +
                           "events { worker_connections 64; }\nhttp {\n  access_log " + (d / "access.log").string() + ";\n";
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += "  " + std::string(kind) + "_temp_path " + (d / kind).string() + ";\n";
        conf += "  include " + (d / "site.conf").string() + ";\n}\n";
        write_file(d / "nginx.conf", conf);

        run_sql(wd.db_file(), "INSERT INTO users VALUES (1, 'ann', 'pw', 'admin');"
                              "INSERT INTO activities VALUES (1, 'Dishes', 10);");
        service::options o;
        o.sessions = sessions;
        o.env = env;
        svc = std::make_unique<service>(wd.dir.path(), o);
        proxy_pid = ::fork();
        if (proxy_pid == 0) {
            const int log = ::open((d / "nginx.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            ::execl(nginx.c_str(), nginx.c_str(), "-p", d.c_str(), "-c", (d / "nginx.conf").c_str(), "-e",
                    (d / "error.log").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!connection(https_port).connected()) {
            ASSERT_LT(std::chrono::steady_clock::now(), until)
                << "nginx did not listen on " << https_port << ":\n" << read_file(d / "nginx.out") << read_file(d / "error.log");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void TearDown() override {
        if (proxy_pid > 0) {
            ::kill(proxy_pid, SIGTERM);
            ::waitpid(proxy_pid, nullptr, 0);
        }
    }

    // One request with curl from 127.0.0.2 (or `from`), so that the address nginx sees differs from its own.
    answer request(const std::string& url, const std::vector<std::string>& extra = {}, const std::string& from = "127.0.0.2") {
        const fs::path d = dir.path();
        std::vector<std::string> args{curl, "-sS", "--interface", from, "--cacert", (d / "cert.pem").string(),
                                      "-D", (d / "head").string(), "-o", (d / "body").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(url);
        const program_result ran = run_program(args);
        EXPECT_EQ(ran.status, 0) << ran.err;
        answer a{0, read_file(d / "head"), read_file(d / "body")};
        a.status = status_of(a.head);
        return a;
    }

    bool basic_auth = true;  // the service without sessions needs it
    std::optional<std::string> sessions;
    std::vector<std::pair<std::string, std::string>> env;
    temp_dir dir;
    workdir wd;
    std::unique_ptr<service> svc;
    pid_t proxy_pid = -1;
};

// The unit's setting of a variable, as it ships.
std::string unit_setting(std::string_view name) {
    const std::string unit = read_file(source_dir() / "deploy" / "systemd" / "tally.service.in");
    const std::string line = "\nEnvironment=" + std::string(name) + "=";
    const std::size_t at = unit.find(line);
    if (at == std::string::npos) return "";
    const std::size_t from = at + line.size();
    return unit.substr(from, unit.find('\n', from) - from);
}

class ProxyWithSessions : public Proxy {
protected:
    ProxyWithSessions() {
        basic_auth = false;
        sessions = "on";
        // as the unit runs it, trusting the loopback peer that nginx is
        env = {{"TALLY_TRUSTED_PROXIES", unit_setting("TALLY_TRUSTED_PROXIES")}};
    }
};

TEST_F(Proxy, WithoutCredentialsNginxAnswers401AndTheServiceSeesNothing) {
    const answer none = request(https + "/getTasks");
    EXPECT_EQ(none.status, 401) << none.head;
    EXPECT_EQ(header_of(none.head, "WWW-Authenticate"), "Basic realm=\"Tally\"");
    const answer wrong = request(https + "/getTasks", {"-u", "ann:open sesam"});
    EXPECT_EQ(wrong.status, 401) << wrong.head;
    const answer plain = request("http://127.0.0.1:" + std::to_string(http_port) + "/getTasks");
    EXPECT_EQ(plain.status, 301) << plain.head;
    EXPECT_EQ(header_of(plain.head, "Location"), "https://127.0.0.1/getTasks");
    // a marker request straight to the service: every line before it would come from the proxy's requests
    ASSERT_EQ(status_of(get("/marker")), 404);
    const std::string log = svc->wait_out("\"/marker\"\n");
    EXPECT_EQ(log.find("getTasks"), std::string::npos) << log;
}

TEST_F(Proxy, WithCredentialsTheServiceAnswersAndLogsTheAddressNginxSaw) {
    const std::string direct = body_of(get("/getTasks"));
    const answer tasks = request(https + "/getTasks",
                                 {"-u", "ann:open sesame", "-H", "X-Forwarded-For: 203.0.113.9", "-H", "X-Real-IP: 198.51.100.7"});
    EXPECT_EQ(tasks.status, 200) << tasks.head;
    EXPECT_EQ(tasks.body, direct);
    EXPECT_EQ(tasks.body, "{\n    \"tasks\": [\n        {\n            \"tid\": 1,\n            \"name\": \"Dishes\",\n"
                          "            \"points\": 10\n        }\n    ]\n}");

    const answer login = request(https + "/login", {"-u", "ann:open sesame", "-H", "X-Forwarded-For: 10.9.9.9",
                                                             "--data-binary", "{\"name\": \"ann\", \"password\": \"pw\"}"});
    EXPECT_EQ(login.status, 200) << login.head;
    EXPECT_EQ(login.body, "{\n    \"uid\": 1,\n    \"name\": \"ann\",\n    \"role\": \"admin\"\n}");

    const std::string log = svc->wait_out("\"/login\"\n");
    EXPECT_TRUE(std::regex_search(log, std::regex("\\|       127\\.0\\.0\\.2 \\| GET      \"/getTasks\"\n"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("\\|       127\\.0\\.0\\.2 \\| POST     \"/login\"\n"))) << log;
    for (const char* sent : {"203.0.113.9", "198.51.100.7", "10.9.9.9"}) EXPECT_EQ(log.find(sent), std::string::npos) << log;
}

// The site as shipped, basic authentication off: the service's own login, with its cookie made Secure
// and __Host- named because nginx says the request came over HTTPS.
TEST_F(ProxyWithSessions, TheLoginIsTheOnePasswordAndItsCookieIsSecure) {
    const answer none = request(https + "/getTasks");
    EXPECT_EQ(none.status, 401) << none.head;
    EXPECT_EQ(header_of(none.head, "WWW-Authenticate"), "") << "no basic authentication";
    EXPECT_NE(none.body.find("\"no-session\""), std::string::npos) << none.body;

    const answer login = request(https + "/login", {"-H", "Content-Type: application/json", "--data-binary",
                                                     "{\"name\": \"ann\", \"password\": \"pw\"}"});
    ASSERT_EQ(login.status, 200) << login.head;
    EXPECT_EQ(login.body, "{\n    \"uid\": 1,\n    \"name\": \"ann\",\n    \"role\": \"admin\"\n}");
    const std::string cookie = header_of(login.head, "Set-Cookie");
    EXPECT_TRUE(std::regex_match(cookie, std::regex("__Host-tally-session=[A-Za-z0-9_-]{43}; Path=/; Max-Age=2419200; "
                                                    "HttpOnly; SameSite=Strict; Secure")))
        << cookie;
    const std::string pair = cookie.substr(0, cookie.find(';'));
    const answer tasks = request(https + "/getTasks", {"-H", "Cookie: " + pair});
    EXPECT_EQ(tasks.status, 200) << tasks.head;
    EXPECT_NE(tasks.body.find("\"Dishes\""), std::string::npos) << tasks.body;
    // the same token under the plain name is no session over HTTPS
    const answer plain_name = request(https + "/getTasks", {"-H", "Cookie: tally-session=" + pair.substr(pair.find('=') + 1)});
    EXPECT_EQ(plain_name.status, 401) << plain_name.head;
    // a client's own X-Forwarded-Proto is replaced by nginx's: the request still counts as HTTPS
    const answer forged = request(https + "/getTasks", {"-H", "X-Forwarded-Proto: http", "-H", "Cookie: " + pair});
    EXPECT_EQ(forged.status, 200) << forged.head;
}

// A script's API token goes through to the service and opens the JSON routes as its user (the site
// passes on Bearer credentials only); other credentials leave a request without a session.
TEST_F(ProxyWithSessions, AScriptsTokenGoesThroughAndNothingElseOfAuthorization) {
    const program_result made = run_program({admin_binary().string(), "token", "add", "ann", "--name", "script"}, wd.dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(made.out, m, std::regex("\n(tally_[A-Za-z0-9_-]{43})\n$"))) << made.out;
    const answer tasks = request(https + "/getTasks", {"-H", "Authorization: Bearer " + m[1].str()});
    EXPECT_EQ(tasks.status, 200) << tasks.head << tasks.body;
    EXPECT_NE(tasks.body.find("\"Dishes\""), std::string::npos) << tasks.body;
    // a token the service does not know reaches it too, and is refused as a token, not as a missing session
    const answer unknown = request(https + "/getTasks", {"-H", "Authorization: Bearer tally_" + std::string(43, 'A')});
    EXPECT_EQ(unknown.status, 401) << unknown.head;
    EXPECT_NE(unknown.body.find("\"bad-token\""), std::string::npos) << unknown.body;
    const answer basic = request(https + "/getTasks", {"-u", "ann:pw"});
    EXPECT_EQ(basic.status, 401) << basic.head;
    EXPECT_NE(basic.body.find("\"no-session\""), std::string::npos) << basic.body;
}

// The stream of changes goes through as it comes: its hello, then a change made meanwhile, each
// while the stream stays open (a buffering proxy would hold them back until the stream ends).
TEST_F(ProxyWithSessions, TheStreamOfChangesPassesUnbuffered) {
    const answer login = request(https + "/login", {"-H", "Content-Type: application/json", "--data-binary",
                                                     "{\"name\": \"ann\", \"password\": \"pw\"}"});
    ASSERT_EQ(login.status, 200) << login.head;
    const std::string cookie = header_of(login.head, "Set-Cookie");
    const std::string pair = cookie.substr(0, cookie.find(';'));
    const fs::path events = dir.path() / "events";
    const pid_t listener = ::fork();
    if (listener == 0) {
        ::execl(curl.c_str(), curl.c_str(), "-sS", "-N", "--cacert", (dir.path() / "cert.pem").c_str(), "-H",
                ("Cookie: " + pair).c_str(), "-D", (dir.path() / "events-head").c_str(), "-o", events.c_str(),
                (https + "/events").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Waits (bounded, for a broken proxy must not hang the suite) until the stream holds `text`.
    const auto holds = [&](std::string_view text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(events) && read_file(events).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const bool hello = holds("event: hello\ndata: {}\n\n");
    const answer done = request(https + "/completeTask", {"-H", "Content-Type: application/json", "-H", "Cookie: " + pair,
                                                          "--data-binary", R"({"uid": 1, "tid": 1, "time": "t", "pointsGained": 10})"});
    const bool changed = holds("event: change\ndata: {\"tables\": [\"history\"]}\n\n");
    ::kill(listener, SIGTERM);
    ::waitpid(listener, nullptr, 0);
    EXPECT_TRUE(hello) << read_file(events);
    EXPECT_EQ(done.status, 200) << done.head;
    EXPECT_TRUE(changed) << read_file(events);
    const std::string head = read_file(dir.path() / "events-head");
    EXPECT_EQ(header_of(head, "Content-Type"), "text/event-stream") << head;
    EXPECT_EQ(header_of(head, "Cache-Control"), "no-store") << head;
}

// Behind the shipped site the service counts the client nginx saw, never one a client names itself,
// and knows its own origin from the host the browser asked for.
TEST_F(ProxyWithSessions, TheThrottleCountsTheClientNginxSawAndPagesOfOtherSitesAreRefused) {
    ASSERT_NE(unit_setting("TALLY_TRUSTED_PROXIES"), "");
    const std::vector<std::string> json = {"-H", "Content-Type: application/json"};
    const auto login = [&](const std::string& password, std::vector<std::string> extra, const std::string& from = "127.0.0.2") {
        extra.insert(extra.end(), json.begin(), json.end());
        extra.insert(extra.end(), {"--data-binary", "{\"name\": \"ann\", \"password\": \"" + password + "\"}"});
        return request(https + "/login", extra, from);
    };
    EXPECT_EQ(login("pw", {"-H", "Origin: " + https}).status, 200) << "the page's own origin, port and all";
    EXPECT_EQ(login("pw", {"-H", "Origin: https://elsewhere.example"}).status, 403);
    EXPECT_EQ(login("pw", {"-H", "Origin: " + https, "-H", "X-Forwarded-Host: elsewhere.example"}).status, 200)
        << "nginx writes the header itself";

    std::vector<int> statuses;
    for (int i = 0; i < 7; ++i)
        statuses.push_back(login("guess", {"-H", "X-Forwarded-For: 203.0.113." + std::to_string(i)}).status);
    EXPECT_EQ(statuses, (std::vector<int>{404, 404, 404, 404, 404, 404, 429}));
    EXPECT_EQ(login("pw", {}, "127.0.0.3").status, 200) << "another client nginx saw";
    const std::string log = svc->wait_out("|       127.0.0.3 | POST     \"/login\"\n");
    EXPECT_EQ(log.find("203.0.113."), std::string::npos) << log;
}

}  // namespace
}  // namespace tally::testing
