// The Debian package that CPack makes from this build: what lintian says of it, what it holds, its
// maintainer scripts run by dpkg on a throwaway root, and the service run from a root it was unpacked
// into, with the unit verified and the sysusers.d and tmpfiles.d entries applied there.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <set>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/process.hpp"
#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

namespace fs = std::filesystem;

class Package : public ::testing::Test {
protected:
    // One package for every test here: made once, read only.
    static void SetUpTestSuite() {
        // Held by pointer so that the directory is made when the suite starts and given up when it
        // ends, not during the program's static initialization and exit.
        made_in = std::make_unique<temp_dir>();
        // -B puts the package in the temporary directory instead of the working directory, so no
        // package from an earlier run can be taken for this one.
        made = run_program({TALLY_CPACK, "-G", "DEB", "--config", std::string(TALLY_BUILD_DIR) + "/CPackConfig.cmake",
                            "-B", made_in->path().string()});
    }
    static void TearDownTestSuite() { made_in.reset(); }

    void SetUp() override {
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        ASSERT_TRUE(fs::exists(deb())) << made.out;
        ASSERT_TRUE(fs::exists(dbgsym())) << made.out;
    }
    static fs::path deb() { return made_in->path() / "tally_" TALLY_VERSION "_" TALLY_DEB_ARCH ".deb"; }
    // the programs' debug information, made beside the package
    static fs::path dbgsym() { return made_in->path() / "tally-dbgsym_" TALLY_VERSION "_" TALLY_DEB_ARCH ".deb"; }
    static std::string field(const std::string& name) {
        return run_program({"dpkg-deb", "--field", deb().string(), name}).out;
    }

    static inline std::unique_ptr<temp_dir> made_in;
    static inline program_result made;
};

// Nothing above lintian's information level in either package, and no overrides: the programs go
// stripped, so none is needed for their symbols any more.
TEST_F(Package, LintianFindsNoErrorAndNoWarningInEitherPackage) {
    if (!on_path("lintian")) GTEST_SKIP() << "lintian is not installed";
    for (const fs::path& package : {deb(), dbgsym()}) {
        const program_result checked = run_program({"lintian", "--fail-on", "error,warning", "--show-overrides", package.string()});
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        for (const char* level : {"E: ", "W: ", "O: "}) EXPECT_EQ(checked.out.find(level), std::string::npos) << checked.out;
    }
}

TEST_F(Package, HoldsTheProgramsTheFrontEndTheUnitAndTheirPages) {
    const program_result listed = run_program({"dpkg-deb", "--contents", deb().string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    for (const std::string path :
         {"./usr/bin/tally", "./usr/bin/tally-admin", "./usr/share/tally/frontend/index.html",
          "./usr/share/tally/scripts/app.js", "./usr/share/tally/database/schema.sql",
          "./usr/lib/systemd/system/tally.service", "./usr/lib/sysusers.d/tally.conf", "./usr/lib/tmpfiles.d/tally.conf",
          "./etc/default/tally", "./usr/share/doc/tally/README.md", "./usr/share/doc/tally/copyright",
          "./usr/share/doc/tally/changelog.gz", "./usr/share/doc/tally/nginx-tally.conf",
          "./usr/share/man/man8/tally.8.gz", "./usr/share/man/man8/tally-admin.8.gz"})
        EXPECT_NE(listed.out.find(" " + path + "\n"), std::string::npos) << path;
    EXPECT_EQ(listed.out.find("people.json"), std::string::npos) << "a development run's names are not packaged";
    EXPECT_EQ(listed.out.find("data.db"), std::string::npos);

    EXPECT_EQ(field("Package"), "tally\n");
    EXPECT_EQ(field("Version"), TALLY_VERSION "\n");
    for (const std::string dependency : {"systemd", "libsqlite3-0", "libsodium23", "libc6"})
        EXPECT_NE(field("Depends").find(dependency), std::string::npos) << field("Depends");

    temp_dir control;
    ASSERT_EQ(run_program({"dpkg-deb", "--control", deb().string(), control.path().string()}).status, 0);
    EXPECT_EQ(read_file(control.path() / "conffiles"), "/etc/default/tally\n");
    for (const std::string script : {"postinst", "prerm", "postrm"}) {
        struct stat info {};
        ASSERT_EQ(::stat((control.path() / script).c_str(), &info), 0) << script;
        EXPECT_EQ(info.st_mode & 0777, 0755u) << script;
    }

    EXPECT_EQ(listed.out.find("lintian/overrides"), std::string::npos) << listed.out;
}

// The entries of a man page's section `heading` (".SH COMMANDS"): the first word of the line after
// each ".TP", given with .B, .BR or .BI, its roff escapes undone ("add\-user" is "add-user").
std::set<std::string> man_entries(const std::string& page, const std::string& heading) {
    std::set<std::string> entries;
    std::istringstream lines(page);
    bool in_section = false, after_tp = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(".SH ")) in_section = line == ".SH " + heading;
        if (!in_section) continue;
        if (after_tp) {
            for (const std::string macro : {".B ", ".BR ", ".BI "}) {
                if (!line.starts_with(macro)) continue;
                std::string word = line.substr(macro.size(), line.find_first_of(" \"", macro.size()) - macro.size());
                for (std::size_t at; (at = word.find("\\-")) != std::string::npos;) word.erase(at, 1);
                entries.insert(word);
            }
        }
        after_tp = line == ".TP";
    }
    return entries;
}

// The first words of a --help text's entries: its lines that begin with two blanks and a word.
std::set<std::string> help_entries(const std::string& help) {
    std::set<std::string> entries;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("  ") && line.size() > 2 && line[2] != ' ') entries.insert(line.substr(2, line.find(' ', 2) - 2));
    return entries;
}

std::string unpacked_man_page(const fs::path& root, const std::string& name) {
    const program_result page = run_program({"gzip", "-dc", (root / "usr/share/man/man8" / (name + ".8.gz")).string()});
    EXPECT_EQ(page.status, 0) << page.err;
    return page.out;
}

// Each program's --help and its man page list the same things: tally its options and settings,
// tally-admin its commands. tally(8) used to leave out TALLY_SESSIONS.
TEST_F(Package, TheManPagesListWhatHelpPrints) {
    temp_dir unpacked;
    ASSERT_EQ(run_program({"dpkg-deb", "--extract", deb().string(), unpacked.path().string()}).status, 0);

    const program_result tally_help = run_program({service_binary().string(), "--help"});
    ASSERT_EQ(tally_help.status, 0) << tally_help.err;
    const std::set<std::string> listed = help_entries(tally_help.out);
    EXPECT_TRUE(listed.contains("--version") && listed.contains("TALLY_SESSIONS")) << tally_help.out;
    const std::string tally_page = unpacked_man_page(unpacked.path(), "tally");
    std::set<std::string> in_page = man_entries(tally_page, "OPTIONS");
    in_page.merge(man_entries(tally_page, "ENVIRONMENT"));
    EXPECT_EQ(in_page, listed) << tally_help.out;

    const program_result admin_help = run_program({admin_binary().string(), "--help"});
    ASSERT_EQ(admin_help.status, 0) << admin_help.err;
    const std::set<std::string> commands = help_entries(admin_help.out);
    EXPECT_GE(commands.size(), 15u) << admin_help.out;
    EXPECT_EQ(man_entries(unpacked_man_page(unpacked.path(), "tally-admin"), "COMMANDS"), commands) << admin_help.out;
}

// readelf's account of a file: `what` is its option ("--sections", "--dynamic", ...).
std::string readelf(const std::string& what, const fs::path& file) {
    const program_result read = run_program({"readelf", "--wide", what, file.string()});
    EXPECT_EQ(read.status, 0) << read.err;
    return read.out;
}

// The programs go stripped and built with Debian's hardening flags, each well under 8 MB (they were
// 50 MB with their symbols); tally-dbgsym holds each one's debug information under its build-id.
TEST_F(Package, TheProgramsGoStrippedAndHardenedWithTheirSymbolsInTheDebugPackage) {
    if (!on_path("readelf")) GTEST_SKIP() << "readelf is not installed (Debian's package binutils)";
    temp_dir unpacked, symbols;
    ASSERT_EQ(run_program({"dpkg-deb", "--extract", deb().string(), unpacked.path().string()}).status, 0);
    ASSERT_EQ(run_program({"dpkg-deb", "--extract", dbgsym().string(), symbols.path().string()}).status, 0);
    EXPECT_EQ(field("Package"), "tally\n");
    EXPECT_EQ(run_program({"dpkg-deb", "--field", dbgsym().string(), "Depends"}).out, "tally (= " TALLY_VERSION ")\n");
    for (const std::string program : {"tally", "tally-admin"}) {
        const fs::path binary = unpacked.path() / "usr" / "bin" / program;
        const std::string sections = readelf("--sections", binary);
        for (const char* gone : {" .symtab ", " .debug_info ", " .debug_line "})
            EXPECT_EQ(sections.find(gone), std::string::npos) << program << " keeps" << gone;
        EXPECT_NE(sections.find(" .gnu_debuglink "), std::string::npos) << program;
        // a sanitizer's build goes without the hardening flags, and is larger
        if (TALLY_SHIPPED_BUILD) {
            EXPECT_LT(fs::file_size(binary), 8u * 1000 * 1000) << program;
            // relro and now: the relocations are resolved at start and then read-only
            EXPECT_NE(readelf("--segments", binary).find("GNU_RELRO"), std::string::npos) << program;
            EXPECT_TRUE(std::regex_search(readelf("--dynamic", binary),
                                          std::regex("\\(FLAGS(_1)?\\) +(Flags: )?[A-Z_ ]*\\bNOW\\b")))
                << program;
            // the stack protector, and fortified functions in place of the plain ones
            const std::string dynamic_symbols = readelf("--dyn-syms", binary);
            EXPECT_NE(dynamic_symbols.find(" __stack_chk_fail@"), std::string::npos) << program;
            EXPECT_TRUE(std::regex_search(dynamic_symbols, std::regex(" __[a-z]+_chk@"))) << program;
        }

        std::smatch id;
        const std::string notes = readelf("--notes", binary);
        ASSERT_TRUE(std::regex_search(notes, id, std::regex("Build ID: ([0-9a-f]{2})([0-9a-f]+)"))) << notes;
        const fs::path debug = symbols.path() / "usr/lib/debug/.build-id" / id[1].str() / (id[2].str() + ".debug");
        ASSERT_TRUE(fs::exists(debug)) << program << ": " << debug;
        const std::string debug_sections = readelf("--sections", debug);
        for (const char* kept : {" .symtab ", " .debug_info ", " .debug_line "})
            EXPECT_NE(debug_sections.find(kept), std::string::npos) << program << "'s debug file lacks" << kept;
    }
}

// A server on the loopback address that answers one request with `reply` and keeps what it was asked.
class one_reply_server {
public:
    explicit one_reply_server(std::string reply) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "cannot listen on the loopback address";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, reply = std::move(reply)] {
            const int peer = ::accept(fd_, nullptr, nullptr);
            if (peer < 0) return;
            char chunk[1024];
            while (asked_.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(peer, chunk, sizeof chunk);
                if (n <= 0) break;
                asked_.append(chunk, static_cast<std::size_t>(n));
            }
            if (::write(peer, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) asked_ += "(reply cut short)";
            ::close(peer);
        });
    }
    ~one_reply_server() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    unsigned short port() const { return port_; }
    std::string asked() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        return asked_;
    }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
    std::thread thread_;
    std::string asked_;
};

// The container's health check asks GET /healthz of TALLY_ADMIN_LISTEN and is healthy on a 200 alone.
TEST_F(Package, TheContainersHealthCheckAsksTheAdminListenersHealthz) {
    temp_dir unpacked;
    ASSERT_EQ(run_program({"dpkg-deb", "--extract", deb().string(), unpacked.path().string()}).status, 0);
    const std::string check = (unpacked.path() / "usr" / "lib" / "tally" / "container-health").string();
    struct {
        const char* reply;
        const char* host;
        int status;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "127.0.0.1", 0},
        {"HTTP/1.1 200\r\n\r\n", "0.0.0.0", 0},  // no reason phrase; every address answers on loopback
        {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", "127.0.0.1", 1},
        {"HTTP/1.1 404 Not Found\r\n\r\n", "localhost", 1},
        {"", "127.0.0.1", 1},  // closed without a word
    };
    for (const auto& c : cases) {
        one_reply_server server(c.reply);
        const std::string address = std::string(c.host) + ":" + std::to_string(server.port());
        const program_result checked = run_program({check}, {}, "", {{"TALLY_ADMIN_LISTEN", address}});
        EXPECT_EQ(checked.status, c.status) << c.reply << checked.err;
        EXPECT_TRUE(server.asked().starts_with("GET /healthz HTTP/1.1\r\nHost: " + address + "\r\n")) << c.reply;
    }
    // nothing listens there, or nothing is set
    unsigned short closed_port = 0;
    {
        one_reply_server gone("");
        closed_port = gone.port();
    }
    EXPECT_EQ(run_program({check}, {}, "", {{"TALLY_ADMIN_LISTEN", "127.0.0.1:" + std::to_string(closed_port)}}).status, 1);
    const program_result unset = run_program({check}, {}, "", {{"TALLY_ADMIN_LISTEN", ""}});
    EXPECT_EQ(unset.status, 1);
    EXPECT_NE(unset.err.find("TALLY_ADMIN_LISTEN is not set"), std::string::npos) << unset.err;
}

// Before a removal prerm stops every unit the package ships, timers and the services they start
// among them, so that no timer starts a program that is about to go; the reminders' timer used to
// stay. Here systemd "runs" in a mount namespace of the test's (its /run/systemd/system is there),
// and a stand-in deb-systemd-invoke records what it is asked.
TEST_F(Package, PrermStopsEveryUnitThePackageShipsBeforeARemoval) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
    temp_dir control, fake;
    ASSERT_EQ(run_program({"dpkg-deb", "--control", deb().string(), control.path().string()}).status, 0);
    std::vector<std::string> units;
    std::istringstream contents(run_program({"dpkg-deb", "--contents", deb().string()}).out);
    for (std::string line; std::getline(contents, line);) {
        const std::string dir = " ./usr/lib/systemd/system/";
        const std::size_t at = line.find(dir);
        if (at != std::string::npos && at + dir.size() < line.size()) units.push_back(line.substr(at + dir.size()));
    }
    ASSERT_GE(units.size(), 3u);
    const fs::path asked = fake.path() / "asked";
    write_file(fake.path() / "deb-systemd-invoke", "#!/bin/sh\necho \"$*\" >> " + asked.string() + "\n");
    fs::permissions(fake.path() / "deb-systemd-invoke", fs::perms::owner_all);

    const auto run_prerm = [&](const char* action) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0 || ::mkdir("/run/systemd", 0755) != 0 ||
                ::mkdir("/run/systemd/system", 0755) != 0)
                _exit(125);
            ::setenv("PATH", (fake.path().string() + ":" + std::getenv("PATH")).c_str(), 1);
            ::unsetenv("DPKG_ROOT");
            ::execl("/bin/sh", "sh", (control.path() / "prerm").c_str(), action, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(run_prerm("upgrade"), 0);
    EXPECT_FALSE(fs::exists(asked)) << "an upgrade leaves the units running: " << read_file(asked);
    ASSERT_EQ(run_prerm("remove"), 0);
    std::istringstream words(read_file(asked));
    std::vector<std::string> said{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0], "stop");
    for (const std::string& unit : units) EXPECT_NE(std::find(said.begin(), said.end(), unit), said.end()) << unit;
}

// The numeric uid and gid of `user` in a root's /etc/passwd.
std::optional<std::pair<uid_t, gid_t>> user_in(const fs::path& root, const std::string& user) {
    std::istringstream lines(read_file(root / "etc" / "passwd"));
    for (std::string line; std::getline(lines, line);) {
        // The colon belongs to the match, so "tally" does not find a user "tally-old".
        if (!line.starts_with(user + ":")) continue;
        // The fields are name:password:uid:gid and more, so "tally:x:998:997:..." gives {998,
        // 997}. The password is read just to get past it.
        std::istringstream fields(line);
        std::string name, password, uid, gid;
        std::getline(fields, name, ':');
        std::getline(fields, password, ':');
        std::getline(fields, uid, ':');
        std::getline(fields, gid, ':');
        return std::pair<uid_t, gid_t>(std::stoul(uid), std::stoul(gid));
    }
    // No line has this name. The callers assert on the result before they use the ids.
    return std::nullopt;
}

// dpkg on a root of the test's own, running the maintainer scripts outside a chroot as it does for
// such a root (DPKG_ROOT): install makes the user and the working directory and says what to do
// next, remove keeps the data, purge says where it is.
TEST_F(Package, InstallRemoveAndPurgeOnAThrowawayRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "dpkg --root needs root";
    temp_dir root;
    const fs::path admin_dir = root.path() / "var" / "lib" / "dpkg";
    for (const char* sub : {"info", "updates", "triggers"}) fs::create_directories(admin_dir / sub);
    write_file(admin_dir / "status", "");
    write_file(admin_dir / "available", "");
    // the libraries are the host's; this root holds the package alone
    const auto dpkg = [&](const std::vector<std::string>& action) {
        std::vector<std::string> argv{"dpkg", "--root=" + root.path().string(), "--force-script-chrootless",
                                      "--force-depends", "--log=/dev/null"};
        argv.insert(argv.end(), action.begin(), action.end());
        return run_program(argv);
    };

    const program_result installed = dpkg({"--install", deb().string()});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    for (const std::string said :
         {"Tally is installed. To make its database and start it:",
          "sudo -u tally tally-admin --db /var/lib/tally/database/data.db init",
          "sudo -u tally tally-admin --db /var/lib/tally/database/data.db add-user NAME admin",
          "sudo systemctl enable --now tally", "http://localhost:8080/"})
        EXPECT_NE(installed.out.find(said), std::string::npos) << said << "\n" << installed.out;
    EXPECT_TRUE(user_in(root.path(), "tally"))
        << read_file(root.path() / "etc" / "passwd");
    const fs::path work = root.path() / "var" / "lib" / "tally";
    EXPECT_EQ(fs::read_symlink(work / "frontend"), "/usr/share/tally/frontend");
    EXPECT_EQ(fs::read_symlink(work / "scripts" / "app.js"), "/usr/share/tally/scripts/app.js");
    EXPECT_TRUE(fs::is_directory(work / "database"));

    write_file(work / "database" / "data.db", "the ledger");
    write_file(work / "scripts" / "people.json", "{\"people\": []}\n");
    write_file(root.path() / "etc" / "default" / "tally", "TALLY_LISTEN=127.0.0.1:8081\n");
    // enabled units, a masked one, and another package's timer
    const fs::path systemd = root.path() / "etc" / "systemd" / "system";
    fs::create_directories(systemd / "multi-user.target.wants");
    fs::create_directories(systemd / "timers.target.wants");
    fs::create_symlink("/usr/lib/systemd/system/tally.service", systemd / "multi-user.target.wants" / "tally.service");
    fs::create_symlink("/usr/lib/systemd/system/tally-remind.timer", systemd / "timers.target.wants" / "tally-remind.timer");
    fs::create_symlink("/dev/null", systemd / "tally-remind.service");
    fs::create_symlink("/usr/lib/systemd/system/other.timer", systemd / "timers.target.wants" / "other.timer");
    const program_result removed = dpkg({"--remove", "tally"});
    ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
    EXPECT_FALSE(fs::exists(root.path() / "usr" / "bin" / "tally"));
    EXPECT_EQ(read_file(work / "database" / "data.db"), "the ledger");
    EXPECT_EQ(read_file(root.path() / "etc" / "default" / "tally"), "TALLY_LISTEN=127.0.0.1:8081\n")
        << "a removed package keeps its settings";

    const program_result purged = dpkg({"--purge", "tally"});
    ASSERT_EQ(purged.status, 0) << purged.out << purged.err;
    EXPECT_NE(purged.out.find("Tally's database was left in /var/lib/tally/database"), std::string::npos)
        << purged.out;
    EXPECT_EQ(read_file(work / "database" / "data.db"), "the ledger") << "purging never deletes the ledger";
    EXPECT_FALSE(fs::exists(root.path() / "etc" / "default" / "tally"));
    EXPECT_FALSE(fs::is_symlink(work / "frontend"));
    EXPECT_FALSE(fs::exists(work / "scripts"));
    EXPECT_FALSE(fs::is_symlink(systemd / "multi-user.target.wants" / "tally.service"))
        << "an enabled unit's link goes with the package";
    // the timer's link used to stay behind
    EXPECT_FALSE(fs::is_symlink(systemd / "timers.target.wants" / "tally-remind.timer"));
    EXPECT_FALSE(fs::is_symlink(systemd / "tally-remind.service")) << "a mask goes too";
    EXPECT_TRUE(fs::is_symlink(systemd / "timers.target.wants" / "other.timer")) << "another package's link stays";
}

// Runs the root's tally-admin demo, then its service, chrooted into `root` as `user` in
// /var/lib/tally, with the host's libraries and /proc bound in (the root holds the package alone), and
// the directories `also` at the same paths; in a mount namespace of its own, so that nothing of it is
// seen outside. Gives the service's pid.
pid_t start_in_root(const fs::path& root, std::pair<uid_t, gid_t> user, const fs::path& log,
                    const std::vector<std::string>& also = {}) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    const auto fail = [](const char* step) {
        std::perror(step);
        _exit(127);
    };
    if (::unshare(CLONE_NEWNS) != 0) fail("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount private");
    const std::string arch = TALLY_LIBRARY_ARCHITECTURE;
    // and /proc, which every root has (a sanitizer's leak check reads it at the end)
    std::vector<std::string> binds{"/usr/lib/" + arch, "/usr/lib64", "/proc"};
    binds.insert(binds.end(), also.begin(), also.end());
    for (const std::string& dir : binds) {
        std::error_code ec;
        fs::create_directories(root.string() + dir, ec);
        if (::mount(dir.c_str(), (root.string() + dir).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            fail(dir.c_str());
    }
    if (::chroot(root.c_str()) != 0 || ::chdir("/var/lib/tally") != 0) fail("chroot");
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.second) != 0 || ::setuid(user.first) != 0) fail("setuid");
    unset_service_settings();
    ::unsetenv("JOURNAL_STREAM");
    ::setenv("TALLY_MODE", "release", 1);
    const pid_t demo = ::fork();
    if (demo == 0) {
        ::execl("/usr/bin/tally-admin", "tally-admin", "--db", "/var/lib/tally/database/data.db", "demo",
                static_cast<char*>(nullptr));
        fail("tally-admin");
    }
    int status = 0;
    if (::waitpid(demo, &status, 0) != demo || !WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(126);
    ::execl("/usr/bin/tally", "tally", static_cast<char*>(nullptr));
    fail("tally");
    return -1;
}

// A root that holds the package alone, as a machine's own would lay it out: the user tally and
// /var/lib/tally from its sysusers.d and tmpfiles.d entries, a merged /usr as Debian's, a / that
// everyone may enter, and name resolution from files alone, with an /etc/hosts when `hosts`.
// Gives the user tally's uid and gid.
std::optional<std::pair<uid_t, gid_t>> lay_out_root(const fs::path& root, const fs::path& package, bool hosts) {
    const program_result extracted = run_program({"dpkg-deb", "--extract", package.string(), root.string()});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    const std::string at_root = "--root=" + root.string();
    fs::create_directories(root / "etc");
    const program_result user =
        run_program({"systemd-sysusers", at_root, (root / "usr" / "lib" / "sysusers.d" / "tally.conf").string()});
    EXPECT_EQ(user.status, 0) << user.err;
    const program_result laid_out =
        run_program({"systemd-tmpfiles", at_root, "--create", (root / "usr" / "lib" / "tmpfiles.d" / "tally.conf").string()});
    EXPECT_EQ(laid_out.status, 0) << laid_out.err;
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    fs::create_symlink("usr/lib", root / "lib");
    fs::create_symlink("usr/lib64", root / "lib64");
    if (hosts) write_file(root / "etc" / "hosts", "127.0.0.1 localhost\n::1 localhost\n");
    write_file(root / "etc" / "nsswitch.conf", "hosts: files\n");
    return user_in(root, "tally");
}

bool can_lay_out_roots() {
    return ::geteuid() == 0 && on_path("systemd-sysusers") && on_path("systemd-tmpfiles");
}
constexpr const char* cannot_lay_out_roots =
    "the service runs chrooted as the root's user tally, which needs root, systemd-sysusers and systemd-tmpfiles";

TEST_F(Package, TheServiceRunsFromARootItWasUnpackedInto) {
    if (!can_lay_out_roots() || !on_path("systemd-analyze")) GTEST_SKIP() << cannot_lay_out_roots << " and systemd-analyze";
    temp_dir root;
    const auto tally = lay_out_root(root.path(), deb(), true);
    ASSERT_TRUE(tally) << read_file(root.path() / "etc" / "passwd");

    // the unit against the root's own files; the units it starts after are the host's
    const fs::path units = root.path() / "usr" / "lib" / "systemd" / "system";
    for (const auto& entry : fs::directory_iterator("/usr/lib/systemd/system"))
        if (entry.path().filename() != "tally.service")
            fs::copy(entry.path(), units / entry.path().filename(),
                     fs::copy_options::skip_existing | fs::copy_options::copy_symlinks | fs::copy_options::recursive);
    const program_result verified = run_program({"systemd-analyze", "verify", "--root=" + root.path().string(), "tally.service"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out + verified.err, "");

    temp_dir logs;
    const fs::path log = logs.path() / "log";
    const pid_t pid = start_in_root(root.path(), *tally, log);
    const bool listening = wait_listening(std::chrono::seconds(10));
    if (listening) {
        EXPECT_EQ(status_of(get("/")), 200);
        EXPECT_EQ(body_of(get("/scripts/app.js")), read_file(source_dir() / "scripts" / "app.js"));
        EXPECT_EQ(body_of(get("/scripts/people.json")),
                  "{\"people\": [\n  {\"uid\": 1, \"name\": \"alice\", \"role\": \"admin\"},\n  {\"uid\": 2, \"name\": \"bob\"},\n"
                  "  {\"uid\": 3, \"name\": \"carol\"}\n]}\n");
        EXPECT_EQ(status_of(post("/login", "{\"name\": \"carol\", \"password\": \"carol-pass\"}")), 200);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(listening) << read_file(log);
    EXPECT_EQ(read_file(log).find("lookup localhost"), std::string::npos) << read_file(log);
    struct stat db {};
    ASSERT_EQ(::stat((root.path() / "var" / "lib" / "tally" / "database" / "data.db").c_str(), &db), 0);
    EXPECT_EQ(db.st_uid, tally->first) << "the database belongs to the service's user";
}

// A minimal root has no /etc/hosts, so localhost cannot be looked up: the service listens on the
// loopback address all the same and says so in one line. It used to stop with exit status 1 (and,
// under the unit, start again every two seconds).
TEST_F(Package, WithoutEtcHostsTheServiceListensOnTheLoopbackAddressAndSaysSo) {
    if (!can_lay_out_roots()) GTEST_SKIP() << cannot_lay_out_roots;
    temp_dir root, logs;
    const auto tally = lay_out_root(root.path(), deb(), false);
    ASSERT_TRUE(tally);
    const fs::path log = logs.path() / "log";
    const pid_t pid = start_in_root(root.path(), *tally, log);
    const bool listening = wait_listening(std::chrono::seconds(10));
    if (listening) {
        EXPECT_EQ(status_of(get("/")), 200);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(listening) << read_file(log);
    std::istringstream lines(read_file(log));
    std::vector<std::string> said;
    for (std::string line; std::getline(lines, line);)
        if (line.find("localhost") != std::string::npos) said.push_back(line);
    ASSERT_EQ(said.size(), 1u) << read_file(log);
    EXPECT_TRUE(std::regex_match(said[0], std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d http: lookup localhost: "
                                                     "[^;]+; listening on 127\\.0\\.0\\.1, the loopback address")))
        << said[0];
}

// The packaged service is stripped; with tally-dbgsym installed, a recovery report's trace still
// gives each frame's file and line, and its function beside the source line (the sources are where
// they were built, bound into the root); without it, the frames are bare addresses.
TEST_F(Package, TheTraceOfTheStrippedServiceNamesItsFunctionsFromTheDebugPackage) {
    if (!can_lay_out_roots()) GTEST_SKIP() << cannot_lay_out_roots;
    temp_dir root;
    const auto tally = lay_out_root(root.path(), deb(), true);
    ASSERT_TRUE(tally);
    const fs::path db = root.path() / "var" / "lib" / "tally" / "database" / "data.db";
    const auto report = [&]() -> std::string {
        temp_dir logs;
        const fs::path log = logs.path() / "log";
        const pid_t pid = start_in_root(root.path(), *tally, log, {source_dir().string(), TALLY_BUILD_DIR});
        const bool listening = wait_listening(std::chrono::seconds(10));
        int status = 0;
        if (listening) {
            run_sql(db, "DROP TABLE IF EXISTS activities;");
            status = status_of(get("/getTasks"));
        }
        // the report is written whole before the reply goes
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        EXPECT_TRUE(listening) << read_file(log);
        EXPECT_EQ(status, 500) << read_file(log);
        const std::string text = read_file(log);
        const std::size_t at = text.find("no such table: activities\n");
        EXPECT_NE(at, std::string::npos) << text;
        return at == std::string::npos ? text : text.substr(at);
    };

    const std::string bare = report();
    EXPECT_TRUE(std::regex_search(bare, std::regex("^no such table: activities\n\\?\\?\\?:0 \\(0x[0-9a-f]+\\)\n"))) << bare;
    EXPECT_EQ(bare.find('\t'), std::string::npos) << bare;

    ASSERT_EQ(run_program({"dpkg-deb", "--extract", dbgsym().string(), root.path().string()}).status, 0);
    const std::string named = report();
    // where the handler raised: its file, line and address, then its function and the source line
    EXPECT_TRUE(std::regex_search(named, std::regex("^no such table: activities\n[^\n]*/main/(listing\\.hpp|tasks\\.cpp):\\d+ "
                                                    "\\(0x[0-9a-f]+\\)\n\t[A-Za-z_][^\n]*: [^\n]*raised")))
        << named;
    EXPECT_NE(named.find("/shell/engine.cpp:"), std::string::npos) << named;
}

}  // namespace
}  // namespace tally::testing
