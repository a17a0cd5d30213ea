// An install made by `cmake --install` from this build, into a temporary prefix: what it holds, that
// the service runs from it, and that the systemd unit and entries are sound.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <algorithm>
#include <regex>
#include <sstream>

#include "tests/support/process.hpp"
#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

namespace fs = std::filesystem;

// The Environment= settings of a unit's text, as "NAME=value".
std::vector<std::string> unit_environment(const std::string& unit) {
    std::vector<std::string> settings;
    std::istringstream lines(unit);
    // The 12 characters of "Environment=" are cut off, so "Environment=TALLY_MODE=release" gives
    // "TALLY_MODE=release". An "EnvironmentFile=" line does not match, as its 12th character is
    // not "=". A line is taken as one setting, with no splitting or unquoting.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Environment=")) settings.push_back(line.substr(12));
    return settings;
}

// A program started in the background with the settings `env` ("NAME=value"), killed on destruction.
class background {
public:
    background(const fs::path& program, const fs::path& cwd, const fs::path& log, const std::vector<std::string>& env) {
        // The child runs the block below and leaves it by execl or _exit, so it never returns into
        // the test. The parent goes on at once, before the program is ready: callers have to wait
        // for it themselves.
        pid_ = ::fork();
        if (pid_ == 0) {
            // _exit ends the child without the exit handlers and buffered output that it copied
            // from the test process.
            if (::chdir(cwd.c_str()) != 0) _exit(127);
            // Both output streams share this one open file, and so its offset: neither overwrites
            // what the other wrote.
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            // This comes before the unit's settings are put in place, so that it cannot take any
            // of them away again.
            unset_service_settings();
            // putenv keeps the pointer and makes no copy. The strings in `env` last until execl,
            // which copies the environment into the new program.
            for (const std::string& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl failed, since it does not return otherwise.
            _exit(127);
        }
    }
    // SIGKILL cannot be caught, and waitpid returns once the process is gone, so its listening
    // socket is closed before the next test starts a service.
    ~background() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and wait for the same process a second time.
    background(const background&) = delete;
    background& operator=(const background&) = delete;

private:
    pid_t pid_ = -1;
};

// Every test gets an install of its own: gtest makes a new fixture object for each, with a new
// `prefix`, and SetUp installs into it. A test may therefore change installed files without
// touching the others.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        const program_result installed =
            run_program({TALLY_CMAKE, "--install", TALLY_BUILD_DIR, "--prefix", prefix.path().string()});
        // A fatal failure in SetUp keeps the test's body from running on a half-made install.
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    }
    fs::path share() const { return prefix.path() / "share" / "tally"; }
    fs::path bin(const std::string& name) const { return prefix.path() / "bin" / name; }
    fs::path unit() const { return prefix.path() / "lib" / "systemd" / "system" / "tally.service"; }

    // Makes the demo database in `cwd` with the installed tool, starts the installed service there
    // with the unit's settings (sessions on), and checks that it serves the page, a login, and the
    // scripts with the published names to the session.
    void serves_from(const fs::path& cwd) {
        // A failed ASSERT in this function returns from here and not from the test. Both callers
        // call it last, so nothing of theirs runs on after such a failure.
        const program_result demo = run_program({bin("tally-admin").string(), "demo"}, cwd);
        ASSERT_EQ(demo.status, 0) << demo.err;
        temp_dir logs;
        const std::vector<std::string> env = unit_environment(read_file(unit()));
        // The 401 and the login below depend on sessions being on, so a unit without this setting
        // stops the check here with a clear cause.
        ASSERT_NE(std::find(env.begin(), env.end(), "TALLY_SESSIONS=on"), env.end());
        // Declared after `logs`, so it is destroyed first: the service is dead before the
        // directory with its log goes.
        background service(bin("tally"), cwd, logs.path() / "log", env);
        ASSERT_TRUE(wait_listening(std::chrono::seconds(10))) << read_file(logs.path() / "log");
        EXPECT_EQ(status_of(get("/")), 200);
        const std::string app = get("/scripts/app.js");
        EXPECT_EQ(status_of(app), 200);
        EXPECT_EQ(body_of(app), read_file(source_dir() / "scripts" / "app.js"));
        // Asked without a cookie, while app.js above was served without one: the scripts are
        // public except for the published names.
        EXPECT_EQ(status_of(get("/scripts/people.json")), 401) << "the names go to sessions only";
        // carol is one of the users of the demo database made above, as the list of names expected
        // below shows.
        const std::string login = post("/login", "{\"name\": \"carol\", \"password\": \"carol-pass\"}",
                                       "Content-Type: application/json\r\n");
        ASSERT_EQ(status_of(login), 200) << login;
        const std::string cookie = header_of(login, "Set-Cookie");
        // The Cookie header takes the part of Set-Cookie before the first ";": "a=b; Path=/" gives
        // "a=b". Without a ";" find gives npos, and substr then keeps the whole value.
        EXPECT_EQ(body_of(get("/scripts/people.json", "Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\n")),
                  "{\"people\": [\n  {\"uid\": 1, \"name\": \"alice\", \"role\": \"admin\"},\n  {\"uid\": 2, \"name\": \"bob\"},\n"
                  "  {\"uid\": 3, \"name\": \"carol\"}\n]}\n");
    }

    temp_dir prefix;
};

TEST_F(Install, IsADirectoryTheServiceRunsFrom) {
    for (const fs::path& p : {bin("tally"), bin("tally-admin")}) {
        struct stat info {};
        ASSERT_EQ(::stat(p.c_str(), &info), 0) << p;
        // The bit for others is what counts, as the service's user need be neither the owner nor
        // in the group of the installed files.
        EXPECT_TRUE(info.st_mode & S_IXOTH) << p;
    }
    EXPECT_EQ(read_file(share() / "database" / "schema.sql"), shipped_schema());
    EXPECT_EQ(read_file(share() / "frontend" / "index.html"), read_file(source_dir() / "frontend" / "index.html"));
    EXPECT_FALSE(fs::exists(share() / "scripts" / "people.json")) << "a development run's names are not installed";
    EXPECT_FALSE(fs::exists(share() / "database" / "data.db"));
    EXPECT_TRUE(fs::exists(prefix.path() / "share" / "doc" / "tally" / "nginx-tally.conf"));
    // Has to stay last: it makes the demo database under share(), where the check above expects no
    // data.db.
    serves_from(share());
}

TEST_F(Install, TheUnitRunsTheInstalledServiceSandboxed) {
    const std::string text = read_file(unit());
    // The newlines around each entry make it match a whole line: "#User=tally" or "User=tally2"
    // would not do, and "CapabilityBoundingSet=" must have nothing after it. The std::string(...)
    // around the literals gives the list one element type, without which the loop does not
    // compile.
    for (const std::string& line :
         {"ExecStart=" + bin("tally").string(), std::string("User=tally"), std::string("WorkingDirectory=/var/lib/tally"),
          std::string("Environment=TALLY_MODE=release"), std::string("Environment=TALLY_SESSIONS=on"),
          std::string("Environment=TALLY_TRUSTED_PROXIES=127.0.0.0/8,::1"),
          "EnvironmentFile=-" + (prefix.path() / "etc" / "default" / "tally").string(), std::string("Restart=on-failure"),
          std::string("RestartPreventExitStatus=2"), std::string("LimitNOFILE=524288"), std::string("Type=notify"),
          std::string("WatchdogSec=30"),
          std::string("NoNewPrivileges=yes"), std::string("ProtectSystem=strict"),
          std::string("ReadWritePaths=/var/lib/tally/database"), std::string("ReadWritePaths=/var/lib/tally/scripts"),
          std::string("CapabilityBoundingSet=")})
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line;
    // Matches what an unfilled template variable looks like, such as "@SOME_DIR@".
    EXPECT_FALSE(std::regex_search(text, std::regex("@[A-Z_]+@"))) << "a placeholder was left:\n" << text;

    // The checks of the text have already run by now. A failure among them still fails the test,
    // even when the rest is skipped.
    if (!on_path("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed (Debian's package systemd)";
    const program_result verified = run_program({"systemd-analyze", "verify", unit().string()});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    // systemd-analyze can print a warning and still exit with 0, so any output at all counts as a
    // failure.
    EXPECT_EQ(verified.out + verified.err, "");

    // systemd's own rating of the sandbox, from the file alone: "OK" or better (an exposure below 5.0)
    const program_result rated =
        run_program({"systemd-analyze", "security", "--offline=yes", "--threshold=49", "--no-pager", unit().string()});
    // The threshold is in tenths of the printed exposure: 49 lets 4.9 pass, and 5.0 makes the exit
    // status non-zero.
    EXPECT_EQ(rated.status, 0) << rated.out << rated.err;
    EXPECT_TRUE(std::regex_search(rated.out, std::regex("Overall exposure level for tally\\.service: [0-4]\\.\\d (OK|SAFE|PERFECT)")))
        << rated.out << rated.err;
}

TEST_F(Install, TheRemindersRunDailyAsTheServicesUser) {
    const fs::path units = prefix.path() / "lib" / "systemd" / "system";
    const std::string service = read_file(units / "tally-remind.service");
    for (const std::string& line : {"ExecStart=" + bin("tally-admin").string() + " remind", std::string("Type=oneshot"),
                                    std::string("User=tally"), std::string("WorkingDirectory=/var/lib/tally")})
        EXPECT_NE(service.find("\n" + line + "\n"), std::string::npos) << line;
    EXPECT_FALSE(std::regex_search(service, std::regex("@[A-Z_]+@"))) << "a placeholder was left:\n" << service;
    const std::string timer = read_file(units / "tally-remind.timer");
    // Persistent=true makes up for a run missed while the machine was off, once the timer is
    // active again.
    for (const char* line : {"OnCalendar=*-*-* 08:00:00", "Persistent=true", "WantedBy=timers.target"})
        EXPECT_NE(timer.find(std::string("\n") + line + "\n"), std::string::npos) << line;

    if (!on_path("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed (Debian's package systemd)";
    // Both files are given, so that the service is checked along with the timer.
    const program_result verified =
        run_program({"systemd-analyze", "verify", (units / "tally-remind.timer").string(), (units / "tally-remind.service").string()});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out + verified.err, "");
}

TEST_F(Install, TheBackupsRunDailyAsTheServicesUser) {
    const fs::path units = prefix.path() / "lib" / "systemd" / "system";
    const std::string service = read_file(units / "tally-backup.service");
    // ProtectSystem=strict makes the file system read-only to the job. StateDirectory= creates
    // /var/lib/tally/backups for the unit's user and keeps it writable, so the path in ExecStart
    // has to agree with it.
    for (const std::string& line :
         {"ExecStart=" + bin("tally-admin").string() +
              " --db /var/lib/tally/database/data.db backup --keep 7d,4w /var/lib/tally/backups",
          std::string("Type=oneshot"), std::string("User=tally"), std::string("StateDirectory=tally/backups"),
          std::string("StateDirectoryMode=0700"), std::string("ProtectSystem=strict")})
        EXPECT_NE(service.find("\n" + line + "\n"), std::string::npos) << line;
    EXPECT_FALSE(std::regex_search(service, std::regex("@[A-Z_]+@"))) << "a placeholder was left:\n" << service;
    const std::string timer = read_file(units / "tally-backup.timer");
    // "daily" means midnight, and the random delay spreads the start over the four hours after it.
    for (const char* line : {"OnCalendar=daily", "RandomizedDelaySec=4h", "Persistent=true", "WantedBy=timers.target"})
        EXPECT_NE(timer.find(std::string("\n") + line + "\n"), std::string::npos) << line;

    if (!on_path("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed (Debian's package systemd)";
    const program_result verified =
        run_program({"systemd-analyze", "verify", (units / "tally-backup.timer").string(), (units / "tally-backup.service").string()});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out + verified.err, "");
}

TEST_F(Install, TheSettingsFileIsAllCommentedAndAnotherInstallKeepsIt) {
    const fs::path settings = prefix.path() / "etc" / "default" / "tally";
    std::istringstream lines(read_file(settings));
    int settings_named = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.empty() || line.starts_with("#")) << line;
        // A setting is written "#TALLY_" without a space, so prose that begins "# TALLY_" is not
        // counted.
        if (line.starts_with("#TALLY_")) ++settings_named;
    }
    EXPECT_NE(read_file(settings).find("\n#TALLY_LISTEN=localhost:8080\n"), std::string::npos);
    EXPECT_NE(read_file(settings).find("\n#TALLY_ADMIN_LISTEN=127.0.0.1:8081\n"), std::string::npos);
    EXPECT_NE(read_file(settings).find("\n#TALLY_CLIENT_LIMITS=head=60s,body=60s,send=60s,idle=75s,heads=64MiB\n"),
              std::string::npos) << "the limits the service has without the setting";
    EXPECT_NE(read_file(settings).find("\n#TALLY_TRUSTED_PROXIES=127.0.0.0/8,::1\n"), std::string::npos) << "as the unit has it";
    // Four of the six are checked by their text above and the others just by this count, which has
    // to change when the file gains or loses a setting.
    EXPECT_EQ(settings_named, 6);

    // Stands for an administrator's edit. The second install goes to the same prefix and so meets
    // a file that differs from its own.
    write_file(settings, "TALLY_LISTEN=127.0.0.1:8081\n");
    const program_result again =
        run_program({TALLY_CMAKE, "--install", TALLY_BUILD_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(read_file(settings), "TALLY_LISTEN=127.0.0.1:8081\n") << "the machine's settings stay";
}

TEST_F(Install, TheServiceRunsFromTheWorkingDirectoryTheEntriesLayOut) {
    if (!on_path("systemd-sysusers") || !on_path("systemd-tmpfiles"))
        GTEST_SKIP() << "systemd-sysusers or systemd-tmpfiles is not installed (Debian's package systemd)";
    // the user and /var/lib/tally made in a root of the test's own, as a machine would make them
    temp_dir root;
    fs::create_directories(root.path() / "etc");
    // With --root both tools work on the files under the temporary directory and leave the
    // machine's own users and directories alone.
    const std::string at_root = "--root=" + root.path().string();
    const program_result user =
        run_program({"systemd-sysusers", at_root, (prefix.path() / "lib" / "sysusers.d" / "tally.conf").string()});
    // The user has to exist before systemd-tmpfiles runs, which looks up the owner of the
    // directories by name.
    ASSERT_EQ(user.status, 0) << user.err;
    // rfind from position 0 can match only at the start of the file: tally must be the first user
    // in a root that began without any.
    EXPECT_NE(read_file(root.path() / "etc" / "passwd").rfind("tally:x:", 0), std::string::npos)
        << read_file(root.path() / "etc" / "passwd");
    const program_result laid_out = run_program(
        {"systemd-tmpfiles", at_root, "--create", (prefix.path() / "lib" / "tmpfiles.d" / "tally.conf").string()});
    ASSERT_EQ(laid_out.status, 0) << laid_out.err;

    const fs::path work = root.path() / "var" / "lib" / "tally";
    // read_symlink gives the stored target without following it. The links point into the prefix,
    // outside `root`, so the service started below can follow them.
    EXPECT_EQ(fs::read_symlink(work / "frontend"), share() / "frontend");
    EXPECT_EQ(fs::read_symlink(work / "scripts" / "app.js"), share() / "scripts" / "app.js");
    // scripts is a real directory with links in it, since the unit lets the service write there. A
    // link for the whole would send those writes into the installed files.
    EXPECT_FALSE(fs::is_symlink(work / "scripts"));
    struct stat database {};
    ASSERT_EQ(::stat((work / "database").c_str(), &database), 0);
    EXPECT_NE(database.st_uid, 0u) << "the database's directory belongs to the service's user";
    // The mask drops the file type and keeps the setuid, setgid and sticky bits, so a directory
    // with mode 02750 would fail too.
    EXPECT_EQ(database.st_mode & 07777, 0750u);
    // The service is started here as the user who runs the test, not as tally: `background` does
    // not change the user.
    serves_from(work);
}

}  // namespace
}  // namespace tally::testing
