// The Debian package that CPack makes from this build: what lintian says of it, what it holds, its
// maintainer scripts run by dpkg on a throwaway root, and the service run from a root it was unpacked
// into, with the unit verified and the sysusers.d and tmpfiles.d entries applied there.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <sstream>

#include "tests/support/process.hpp"
#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

namespace fs = std::filesystem;

// The suite's setup runs CPack once and keeps the directory and the outcome in static members.
// SetUp then checks that outcome before each test, so a failed packaging is reported with CPack's
// output in place of many failures about a missing file. As the package is shared, a test has to
// extract or install it elsewhere and leave the file itself alone.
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
    }
    // The neighbouring literals join into one before the slash applies. With version "1.2.3" and
    // architecture "amd64" the name is "tally_1.2.3_amd64.deb"; CPack has to produce exactly this
    // name or SetUp fails.
    static fs::path deb() { return made_in->path() / "tally_" TALLY_VERSION "_" TALLY_DEB_ARCH ".deb"; }
    static std::string field(const std::string& name) {
        // dpkg-deb ends the value with a line feed, which is why the comparisons include "\n". If
        // the command fails, its output does not equal the expected value, so the comparison
        // fails.
        return run_program({"dpkg-deb", "--field", deb().string(), name}).out;
    }

    static inline std::unique_ptr<temp_dir> made_in;
    static inline program_result made;
};

TEST_F(Package, LintianFindsNoErrorAndNoWarning) {
    if (!on_path("lintian")) GTEST_SKIP() << "lintian is not installed";
    // --fail-on makes warnings count in the exit status as well as errors. The output is searched
    // too, as lintian begins such lines with "E: " and "W: ".
    const program_result checked = run_program({"lintian", "--fail-on", "error,warning", deb().string()});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out.find("E: "), std::string::npos) << checked.out;
    EXPECT_EQ(checked.out.find("W: "), std::string::npos) << checked.out;
}

TEST_F(Package, HoldsTheProgramsTheFrontEndTheUnitAndTheirPages) {
    // The listing has one entry a line with the path last. The space before and the line feed
    // after make the match exact: "./usr/bin/tally" is not satisfied by the line of
    // "./usr/bin/tally-admin".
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
    // Only the package names are looked for; the versions required beside them are left open.
    for (const std::string dependency : {"systemd", "libsqlite3-0", "libsodium23", "libc6"})
        EXPECT_NE(field("Depends").find(dependency), std::string::npos) << field("Depends");

    temp_dir control;
    ASSERT_EQ(run_program({"dpkg-deb", "--control", deb().string(), control.path().string()}).status, 0);
    // dpkg treats a file listed here as configuration: it keeps local edits and removes the file
    // at purge, not at remove. The throwaway-root test relies on both.
    EXPECT_EQ(read_file(control.path() / "conffiles"), "/etc/default/tally\n");
    for (const std::string script : {"postinst", "prerm", "postrm"}) {
        struct stat info {};
        ASSERT_EQ(::stat((control.path() / script).c_str(), &info), 0) << script;
        EXPECT_EQ(info.st_mode & 0777, 0755u) << script;
    }

    // every command that tally-admin lists has its entry in the man page
    temp_dir unpacked;
    // --extract unpacks the files without running the maintainer scripts, so no root rights are
    // needed for this check.
    ASSERT_EQ(run_program({"dpkg-deb", "--extract", deb().string(), unpacked.path().string()}).status, 0);
    const program_result page =
        run_program({"gzip", "-dc", (unpacked.path() / "usr/share/man/man8/tally-admin.8.gz").string()});
    ASSERT_EQ(page.status, 0) << page.err;
    std::istringstream help(run_program({admin_binary().string(), "--help"}).out);
    int commands = 0;
    for (std::string line; std::getline(help, line);) {
        // A command's line in the help has exactly two leading spaces; a third one marks a
        // continuation. The size is tested before line[2] is read, so a line of two spaces is
        // passed over.
        if (!line.starts_with("  ") || line.size() < 3 || line[2] == ' ') continue;
        // For "  add-user NAME" the next space is at 10, and 10 - 2 gives the 8 characters of
        // "add-user". With no space after the name, the count is huge and substr stops at the
        // line's end.
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        std::string in_roff;
        // A hyphen in a command's name is written "\-" in roff, so "add-user" is searched for as
        // "add\-user".
        for (char c : name) in_roff += c == '-' ? std::string("\\-") : std::string(1, c);
        // its entry: ".B name", ".BR name ...", ".BI name ..."
        bool entry = false;
        // The macro has to begin a line and the name has to end at a space or a line feed, so a
        // command is not taken as documented because a longer name begins with it.
        for (const std::string macro : {".B ", ".BR ", ".BI "})
            for (const char after : {' ', '\n'})
                entry = entry || page.out.find("\n" + macro + in_roff + after) != std::string::npos;
        EXPECT_TRUE(entry) << name;
        ++commands;
    }
    // A floor on the count: if the help's layout changed and the loop recognized no command, the
    // test would otherwise pass without having checked anything.
    EXPECT_GE(commands, 15);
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
    // dpkg expects its database to exist in the root it is given. The empty status file says that
    // no package is installed yet.
    for (const char* sub : {"info", "updates", "triggers"}) fs::create_directories(admin_dir / sub);
    write_file(admin_dir / "status", "");
    write_file(admin_dir / "available", "");
    // the libraries are the host's; this root holds the package alone
    const auto dpkg = [&](const std::vector<std::string>& action) {
        // The scripts run without a chroot because this root has no shell to run them with.
        // --force-depends is needed as its empty status file lists none of the dependencies, and
        // the log goes to /dev/null to leave no trace on the host.
        std::vector<std::string> argv{"dpkg", "--root=" + root.path().string(), "--force-script-chrootless",
                                      "--force-depends", "--log=/dev/null"};
        argv.insert(argv.end(), action.begin(), action.end());
        return run_program(argv);
    };

    const program_result installed = dpkg({"--install", deb().string()});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    // These lines are what an administrator copies after the install, so the database's path and
    // the commands in them have to agree with the package.
    for (const std::string said :
         {"Tally is installed. To make its database and start it:",
          "sudo -u tally tally-admin --db /var/lib/tally/database/data.db init",
          "sudo -u tally tally-admin --db /var/lib/tally/database/data.db add-user NAME admin",
          "sudo systemctl enable --now tally", "http://localhost:8080/"})
        EXPECT_NE(installed.out.find(said), std::string::npos) << said << "\n" << installed.out;
    EXPECT_TRUE(user_in(root.path(), "tally"))
        << read_file(root.path() / "etc" / "passwd");
    const fs::path work = root.path() / "var" / "lib" / "tally";
    // The links name paths without the root in front, as they will be on a real machine.
    // read_symlink reads the text and does not follow it, so it does not matter that the host may
    // have no such directory.
    EXPECT_EQ(fs::read_symlink(work / "frontend"), "/usr/share/tally/frontend");
    EXPECT_EQ(fs::read_symlink(work / "scripts" / "app.js"), "/usr/share/tally/scripts/app.js");
    EXPECT_TRUE(fs::is_directory(work / "database"));

    // From here to the symlink the test leaves what a machine in use would have: a database,
    // published names, edited settings and an enabled unit. Removing has to keep the first and the
    // third; purging has to keep the database and clear the rest.
    write_file(work / "database" / "data.db", "the ledger");
    write_file(work / "scripts" / "people.json", "{\"people\": []}\n");
    write_file(root.path() / "etc" / "default" / "tally", "TALLY_LISTEN=127.0.0.1:8081\n");
    fs::create_directories(root.path() / "etc" / "systemd" / "system" / "multi-user.target.wants");
    // The link that `systemctl enable` would make. It is made by hand, as no systemd runs in this
    // root.
    fs::create_symlink("/usr/lib/systemd/system/tally.service",
                       root.path() / "etc" / "systemd" / "system" / "multi-user.target.wants" / "tally.service");
    // Remove comes before purge because they differ: after it the program is gone, while dpkg
    // still knows the package and its configuration file, which the purge then deletes.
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
    // is_symlink looks at the link itself. exists would follow it, and since the target may be
    // missing on the host, it could report false while the link was still there.
    EXPECT_FALSE(fs::is_symlink(work / "frontend"));
    // people.json in this directory was written by the test and is unknown to dpkg, so the
    // directory can go only if the purge clears such files too.
    EXPECT_FALSE(fs::exists(work / "scripts"));
    EXPECT_FALSE(fs::is_symlink(root.path() / "etc" / "systemd" / "system" / "multi-user.target.wants" / "tally.service"))
        << "an enabled unit's link goes with the package";
}

// Runs the root's tally-admin demo, then its service, chrooted into `root` as `user` in
// /var/lib/tally, with the host's libraries and /proc bound in (the root holds the package alone); in a mount
// namespace of its own, so that nothing of it is seen outside. Gives the service's pid.
pid_t start_in_root(const fs::path& root, std::pair<uid_t, gid_t> user, const fs::path& log) {
    // The parent returns at once with the child's pid; the child does not return from here, but
    // becomes the service or exits. The caller has to wait for the port and, at the end, to kill
    // and reap the pid.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The log is opened before the chroot, as its path lies outside the root. The descriptors stay
    // valid inside it and pass on to both programs.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    // Standard error is the log by now, so the failed step and its reason appear in what the test
    // prints when the service does not come up.
    const auto fail = [](const char* step) {
        std::perror(step);
        _exit(127);
    };
    if (::unshare(CLONE_NEWNS) != 0) fail("unshare");
    // Makes the mounts private to the new namespace. Where / is shared, as systemd sets it up, the
    // binds below would otherwise spread to the host's own namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount private");
    const std::string arch = TALLY_LIBRARY_ARCHITECTURE;
    // and /proc, which every root has (a sanitizer's leak check reads it at the end)
    for (const std::string& dir : {"/usr/lib/" + arch, std::string("/usr/lib64"), std::string("/proc")}) {
        // The paths are joined as strings because `/` on a path drops the left side when the right
        // one is absolute: "/tmp/r" / "/proc" is "/proc". An error in making the directory is not
        // looked at here, as the mount on it then fails and is reported.
        std::error_code ec;
        fs::create_directories(root.string() + dir, ec);
        if (::mount(dir.c_str(), (root.string() + dir).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            fail(dir.c_str());
    }
    // The binds come before this, since the host's paths cannot be reached afterwards. chdir
    // follows chroot, because a working directory left outside would not be confined to the root.
    if (::chroot(root.c_str()) != 0 || ::chdir("/var/lib/tally") != 0) fail("chroot");
    // The order matters: after setuid the process may no longer change its groups, so the extra
    // groups and the gid go first.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.second) != 0 || ::setuid(user.first) != 0) fail("setuid");
    unset_service_settings();
    ::setenv("TALLY_MODE", "release", 1);
    // The demo runs in a child of its own, so that this process can wait for it and then turn into
    // the service, keeping the pid that the caller was given.
    const pid_t demo = ::fork();
    if (demo == 0) {
        ::execl("/usr/bin/tally-admin", "tally-admin", "--db", "/var/lib/tally/database/data.db", "demo",
                static_cast<char*>(nullptr));
        fail("tally-admin");
    }
    int status = 0;
    // The service needs the finished database, so a failed demo ends the start here. Its status
    // 126 tells it from the 127 of a step that failed.
    if (::waitpid(demo, &status, 0) != demo || !WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(126);
    ::execl("/usr/bin/tally", "tally", static_cast<char*>(nullptr));
    fail("tally");
    // Not reached, because `fail` exits; it stands for the function's return type.
    return -1;
}

TEST_F(Package, TheServiceRunsFromARootItWasUnpackedInto) {
    if (::geteuid() != 0) GTEST_SKIP() << "the service runs chrooted as the root's user tally, which needs root";
    for (const char* tool : {"systemd-analyze", "systemd-sysusers", "systemd-tmpfiles"})
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (Debian's package systemd)";
    temp_dir root;
    ASSERT_EQ(run_program({"dpkg-deb", "--extract", deb().string(), root.path().string()}).status, 0);
    const std::string at_root = "--root=" + root.path().string();

    // the unit against the root's own files; the units it starts after are the host's
    const fs::path units = root.path() / "usr" / "lib" / "systemd" / "system";
    // The host's units are copied in so that the ones tally.service refers to are found under
    // --root. skip_existing keeps the units that the package brought, and copy_symlinks keeps
    // aliases as links instead of second copies.
    for (const auto& entry : fs::directory_iterator("/usr/lib/systemd/system"))
        if (entry.path().filename() != "tally.service")
            fs::copy(entry.path(), units / entry.path().filename(),
                     fs::copy_options::skip_existing | fs::copy_options::copy_symlinks | fs::copy_options::recursive);
    const program_result verified = run_program({"systemd-analyze", "verify", at_root, "tally.service"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out + verified.err, "");

    fs::create_directories(root.path() / "etc");
    // As on a real machine, the user has to exist before systemd-tmpfiles gives directories to it,
    // and its ids are read from the root's passwd afterwards.
    const program_result user = run_program(
        {"systemd-sysusers", at_root, (root.path() / "usr" / "lib" / "sysusers.d" / "tally.conf").string()});
    ASSERT_EQ(user.status, 0) << user.err;
    const program_result laid_out = run_program(
        {"systemd-tmpfiles", at_root, "--create", (root.path() / "usr" / "lib" / "tmpfiles.d" / "tally.conf").string()});
    ASSERT_EQ(laid_out.status, 0) << laid_out.err;
    const auto tally = user_in(root.path(), "tally");
    ASSERT_TRUE(tally) << read_file(root.path() / "etc" / "passwd");

    // a merged /usr, as Debian's; name resolution from files alone; a / that everyone may enter
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    // The programs name their loader by a path under /lib or /lib64, which these links lead to the
    // directories bound in by start_in_root. The targets are relative, so they stay inside the
    // root whether seen from within or from outside.
    fs::create_symlink("usr/lib", root.path() / "lib");
    fs::create_symlink("usr/lib64", root.path() / "lib64");
    // The service listens on the name localhost by default, which it has to resolve inside the
    // root, where no other source of names exists.
    write_file(root.path() / "etc" / "hosts", "127.0.0.1 localhost\n::1 localhost\n");
    write_file(root.path() / "etc" / "nsswitch.conf", "hosts: files\n");

    temp_dir logs;
    const fs::path log = logs.path() / "log";
    const pid_t pid = start_in_root(root.path(), *tally, log);
    // Kept in a variable and asserted after the kill: an ASSERT_ here would return from the test
    // and leave the service running on its port.
    const bool listening = wait_listening(std::chrono::seconds(10));
    if (listening) {
        EXPECT_EQ(status_of(get("/")), 200);
        EXPECT_EQ(body_of(get("/scripts/app.js")), read_file(source_dir() / "scripts" / "app.js"));
        // start_in_root sets TALLY_MODE and not TALLY_SESSIONS, so the names are expected without
        // a login or a cookie.
        EXPECT_EQ(body_of(get("/scripts/people.json")),
                  "{\"people\": [\n  {\"uid\": 1, \"name\": \"alice\"},\n  {\"uid\": 2, \"name\": \"bob\"},\n"
                  "  {\"uid\": 3, \"name\": \"carol\"}\n]}\n");
        EXPECT_EQ(status_of(post("/login", "{\"name\": \"carol\", \"password\": \"carol-pass\"}")), 200);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(listening) << read_file(log);
    struct stat db {};
    // Seen from outside the chroot the file is the same and so is its numeric owner, which is
    // compared with the uid from the root's passwd. The host need not know such a user.
    ASSERT_EQ(::stat((root.path() / "var" / "lib" / "tally" / "database" / "data.db").c_str(), &db), 0);
    EXPECT_EQ(db.st_uid, tally->first) << "the database belongs to the service's user";
}

}  // namespace
}  // namespace tally::testing
