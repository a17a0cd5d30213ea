// The container image: deploy/container/build-image makes it from this build's package without a
// container registry (the base from mmdebstrap, the Containerfile's lines by buildah), into a
// containers storage of the test's own. skopeo reads its config, umoci unpacks its layout, and podman
// runs it where containers can run here; where they cannot, the test says so and the config and the
// layout stand for it. Every container runs without a network of its own (--network=none): the test
// speaks to the service inside from within the container's network namespace.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/process.hpp"
#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr const char* image = "localhost/tally:test";

// What apt, and so mmdebstrap, says when no Debian mirror answers.
bool mirror_unreachable(const std::string& said) {
    for (const char* sign : {"Failed to fetch", "Temporary failure resolving", "Could not resolve", "Could not connect",
                             "Network is unreachable", "Unable to connect"})
        if (said.find(sign) != std::string::npos) return true;
    return false;
}

class Image : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0) {
            skip = "mmdebstrap and buildah build the image as root here";
            return;
        }
        for (const char* tool : {"mmdebstrap", "buildah", "skopeo"})
            if (!on_path(tool)) {
                skip = std::string(tool) + " is not installed (tools/install-deps --image)";
                return;
            }
        store = std::make_unique<temp_dir>();
        write_file(conf(), "[storage]\ndriver = \"vfs\"\ngraphroot = \"" + (store->path() / "graph").string() +
                               "\"\nrunroot = \"" + (store->path() / "run").string() + "\"\n");
        write_file(store->path() / "containers.conf", "[engine]\ntmp_dir = \"" + (store->path() / "tmp").string() + "\"\n");
        const fs::path packages = store->path() / "packages";
        const program_result packed = run_program({TALLY_CPACK, "-G", "DEB", "--config",
                                                   std::string(TALLY_BUILD_DIR) + "/CPackConfig.cmake", "-B", packages.string()});
        if (packed.status != 0) {
            built = packed;
            return;
        }
        const fs::path deb = packages / ("tally_" TALLY_VERSION "_" TALLY_DEB_ARCH ".deb");
        built = run_program({(source_dir() / "deploy" / "container" / "build-image").string(), deb.string(), image}, {}, "",
                            storage());
        if (built.status != 0 && mirror_unreachable(built.err))
            skip = "mmdebstrap reaches no Debian mirror here (a network namespace of its own?):\n" + built.err;
    }
    static void TearDownTestSuite() {
        if (store) {
            for (const std::vector<std::string>& clean :
                 {std::vector<std::string>{"rm", "--all", "--force"}, {"volume", "rm", "--all", "--force"}}) {
                std::vector<std::string> argv = podman();
                argv.insert(argv.end(), clean.begin(), clean.end());
                if (on_path("podman")) run_program(argv, {}, "", storage());
            }
        }
        store.reset();
    }
    void SetUp() override {
        if (!skip.empty()) GTEST_SKIP() << skip;
        ASSERT_EQ(built.status, 0) << built.out << built.err;
    }

    static fs::path conf() { return store->path() / "storage.conf"; }
    static environment_list storage() {
        return {{"CONTAINERS_STORAGE_CONF", conf().string()}, {"CONTAINERS_CONF", (store->path() / "containers.conf").string()}};
    }
    // podman on the test's storage, without systemd (there may be none to ask for cgroups or events)
    static std::vector<std::string> podman() {
        std::vector<std::string> argv{"podman", "--cgroup-manager=cgroupfs", "--events-backend=file"};
        argv.insert(argv.end(), runtime_options.begin(), runtime_options.end());
        return argv;
    }
    static program_result run_podman(const std::vector<std::string>& args, std::string_view input = "") {
        std::vector<std::string> argv = podman();
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, {}, input, storage());
    }
    static json::object image_config() {
        const program_result inspected =
            run_program({"skopeo", "inspect", "--config", "--raw", std::string("containers-storage:") + image}, {}, "", storage());
        EXPECT_EQ(inspected.status, 0) << inspected.err;
        return json::parse(inspected.out).as_object().at("config").as_object();
    }

    // The options with which `podman run` starts the image here, found once; nullopt (and why, in
    // `podman_refused`) when it cannot. A sandbox may lack the capability to raise limits and run a
    // cgroup layout that crun refuses: then runc, with the limits this process has.
    static std::optional<std::vector<std::string>> run_options() {
        if (tried_podman) return podman_runs;
        tried_podman = true;
        if (!on_path("podman")) {
            podman_refused = "podman is not installed";
            return std::nullopt;
        }
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        const std::string nofile = std::to_string(files.rlim_max) + ":" + std::to_string(files.rlim_max);
        const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> ways{
            {{}, {}},
            {{"--runtime", "runc"}, {"--ulimit", "nofile=" + nofile, "--ulimit", "nproc=4096:4096"}},
        };
        for (const auto& [runtime, limits] : ways) {
            runtime_options = runtime;
            std::vector<std::string> args{"run", "--rm", "--network=none"};
            args.insert(args.end(), limits.begin(), limits.end());
            args.insert(args.end(), {image, "--version"});
            const program_result ran = run_podman(args);
            if (ran.status == 0 && ran.out == "tally " TALLY_VERSION "\n") {
                podman_runs = limits;
                podman_runs->insert(podman_runs->begin(), "--network=none");
                return podman_runs;
            }
            podman_refused += ran.err;
        }
        runtime_options.clear();
        return std::nullopt;
    }

    static inline std::string skip;
    static inline std::unique_ptr<temp_dir> store;
    static inline program_result built;
    static inline bool tried_podman = false;
    static inline std::optional<std::vector<std::string>> podman_runs;
    static inline std::vector<std::string> runtime_options;
    static inline std::string podman_refused;
};

std::vector<std::string> strings_of(const json::value& v) {
    std::vector<std::string> out;
    for (const json::value& item : v.as_array()) out.emplace_back(item.as_string());
    return out;
}

TEST_F(Image, ItsConfigRunsTheServiceAsTallyWithSessionsOnAndTheDatabaseInAVolume) {
    const json::object config = image_config();
    EXPECT_EQ(config.at("User").as_string(), "tally");
    EXPECT_EQ(config.at("WorkingDir").as_string(), "/var/lib/tally");
    EXPECT_TRUE(config.at("Volumes").as_object().contains("/var/lib/tally/database"));
    EXPECT_TRUE(config.at("ExposedPorts").as_object().contains("8080/tcp"));
    EXPECT_EQ(strings_of(config.at("Entrypoint")), std::vector<std::string>{"/usr/lib/tally/container-start"});
    const std::vector<std::string> env = strings_of(config.at("Env"));
    for (const std::string setting : {"TALLY_MODE=release", "TALLY_SESSIONS=on", "TALLY_LISTEN=0.0.0.0:8080",
                                      "TALLY_ADMIN_LISTEN=127.0.0.1:8081"})
        EXPECT_NE(std::find(env.begin(), env.end(), setting), env.end()) << setting;
    // the health check asks the admin listener's /healthz (container-health)
    ASSERT_TRUE(config.contains("Healthcheck")) << "the image must be built in the docker format to keep it";
    const json::object& health = config.at("Healthcheck").as_object();
    EXPECT_EQ(strings_of(health.at("Test")), (std::vector<std::string>{"CMD", "/usr/lib/tally/container-health"}));
    EXPECT_EQ(health.at("Interval").as_int64(), 30'000'000'000);
    EXPECT_EQ(health.at("Retries").as_int64(), 3);
}

// The owner of a path in an unpacked root, by name from that root's own /etc/passwd.
std::string owner_in(const fs::path& root, const fs::path& path) {
    struct stat info {};
    if (::lstat((root / path).c_str(), &info) != 0) return "(missing)";
    std::istringstream lines(read_file(root / "etc" / "passwd"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, password, uid;
        std::getline(fields, name, ':');
        std::getline(fields, password, ':');
        std::getline(fields, uid, ':');
        if (uid == std::to_string(info.st_uid)) return name;
    }
    return std::to_string(info.st_uid);
}

// Debian 12 slim with the package installed by apt and nothing left of the build: no package lists,
// no manual pages or documentation beyond the copyright files, no copy of the package.
TEST_F(Image, ItsLayoutIsDebianSlimWithThePackageInstalled) {
    if (!on_path("umoci")) GTEST_SKIP() << "umoci is not installed (tools/install-deps --image)";
    const fs::path layout = store->path() / "layout", bundle = store->path() / "bundle";
    const program_result copied = run_program(
        {"skopeo", "copy", "--quiet", std::string("containers-storage:") + image, "oci:" + layout.string() + ":test"}, {}, "",
        storage());
    ASSERT_EQ(copied.status, 0) << copied.err;
    const program_result unpacked = run_program({"umoci", "unpack", "--image", layout.string() + ":test", bundle.string()});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    const fs::path root = bundle / "rootfs";

    EXPECT_NE(read_file(root / "etc" / "os-release").find("VERSION_ID=\"12\""), std::string::npos);
    for (const char* program : {"usr/bin/tally", "usr/bin/tally-admin", "usr/lib/tally/container-start", "usr/lib/tally/container-health"}) {
        struct stat info {};
        ASSERT_EQ(::stat((root / program).c_str(), &info), 0) << program;
        EXPECT_TRUE(info.st_mode & S_IXOTH) << program;
    }
    EXPECT_NE(read_file(root / "var" / "lib" / "dpkg" / "status").find("Package: tally\nStatus: install ok installed\n"),
              std::string::npos);
    EXPECT_EQ(owner_in(root, "var/lib/tally/database"), "tally");
    EXPECT_EQ(fs::read_symlink(root / "var" / "lib" / "tally" / "frontend"), "/usr/share/tally/frontend");
    EXPECT_TRUE(fs::exists(root / "usr" / "share" / "doc" / "tally" / "copyright"));
    EXPECT_FALSE(fs::exists(root / "usr" / "share" / "doc" / "tally" / "README.md")) << "the slim image keeps no documentation";
    EXPECT_FALSE(fs::exists(root / "usr" / "share" / "man" / "man8" / "tally.8.gz"));
    EXPECT_FALSE(fs::exists(root / "tmp" / "tally"));
    for (const auto& entry : fs::directory_iterator(root / "var" / "lib" / "apt" / "lists"))
        EXPECT_TRUE(entry.path().filename() == "partial" || entry.path().filename() == "lock") << entry.path();
}

// A container of the image, and the requests that the test sends inside its network namespace.
class container {
public:
    container(std::vector<std::string> podman, environment_list storage, const std::vector<std::string>& options,
              const std::string& name, const std::string& volume)
        : podman_(std::move(podman)), storage_(std::move(storage)), name_(name) {
        std::vector<std::string> argv = podman_;
        argv.insert(argv.end(), {"run", "--detach", "--name", name, "--volume", volume + ":/var/lib/tally/database"});
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(image);
        started_ = run_program(argv, {}, "", storage_);
        if (started_.status != 0) return;
        pid_ = run("inspect", {"--format", "{{.State.Pid}}", name}).out;
        while (!pid_.empty() && pid_.back() == '\n') pid_.pop_back();
        // until the service answers, or 20 s
        for (int i = 0; i < 200 && status_of(request({"/session"})) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~container() { run("rm", {"--force", name_}); }
    container(const container&) = delete;
    container& operator=(const container&) = delete;

    const program_result& started() const { return started_; }
    const std::string& pid() const { return pid_; }
    program_result run(const std::string& verb, const std::vector<std::string>& args, std::string_view input = "") const {
        std::vector<std::string> argv = podman_;
        argv.push_back(verb);
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, {}, input, storage_);
    }
    // curl inside the container's network namespace: the reply, head and body
    std::string request(const std::vector<std::string>& args) const {
        if (pid_.empty()) return "";
        std::vector<std::string> argv{"nsenter", "--net=/proc/" + pid_ + "/ns/net", "curl", "--silent", "--include",
                                      "--max-time", "5"};
        for (std::size_t i = 0; i + 1 < args.size(); ++i) argv.push_back(args[i]);
        argv.push_back("http://127.0.0.1:8080" + args.back());
        return run_program(argv).out;
    }
    std::string login(const std::string& name, const std::string& password) const {
        const std::string reply = request({"--header", "Content-Type: application/json", "--data",
                                           "{\"name\": \"" + name + "\", \"password\": \"" + password + "\"}", "/login"});
        EXPECT_EQ(status_of(reply), 200) << reply;
        const std::string cookie = header_of(reply, "Set-Cookie");
        return cookie.substr(0, cookie.find(';'));
    }

private:
    std::vector<std::string> podman_;
    environment_list storage_;
    std::string name_;
    program_result started_;
    std::string pid_;
};

// The uid of a process, from /proc.
std::string uid_of(const std::string& pid) {
    std::istringstream lines(read_file("/proc/" + pid + "/status"));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Uid:")) {
            std::istringstream fields(line.substr(4));
            std::string real;
            fields >> real;
            return real;
        }
    return "";
}

TEST_F(Image, PodmanRunsItAsTallyWithSessionsOnAndTheDatabaseKeptInItsVolume) {
    const auto options = run_options();
    if (!options) GTEST_SKIP() << "podman cannot run containers here (the config and layout tests stand for it):\n" << podman_refused;
    const std::string volume = "tally-test-" + std::to_string(::getpid());
    std::string cookie;
    {
        container first(podman(), storage(), *options, volume + "-first", volume);
        ASSERT_EQ(first.started().status, 0) << first.started().err;
        ASSERT_FALSE(first.pid().empty());
        const std::string tally_uid = first.run("exec", {volume + "-first", "id", "-u"}).out;
        EXPECT_NE(tally_uid, "0\n");
        EXPECT_EQ(uid_of(first.pid()) + "\n", tally_uid) << "the entry point runs as tally, and the service under it";
        EXPECT_EQ(first.run("exec", {volume + "-first", "id", "-un"}).out, "tally\n");
        // sessions on: no listing without a login; the first start made the database, with no user
        EXPECT_EQ(status_of(first.request({"/getTasks"})), 401);
        const program_result logs = first.run("logs", {volume + "-first"});
        EXPECT_NE((logs.out + logs.err).find("add-user NAME admin"), std::string::npos) << logs.out << logs.err;
        const program_result added = first.run("exec", {"--interactive", volume + "-first", "tally-admin", "add-user", "alice", "admin"},
                                                "alice-pass\n");
        ASSERT_EQ(added.status, 0) << added.out << added.err;
        cookie = first.login("alice", "alice-pass");
        EXPECT_EQ(status_of(first.request({"--header", "Cookie: " + cookie, "/getTasks"})), 200);
        // a stop hands TERM on to the service, which ends at once
        const program_result stopped = first.run("stop", {"--time", "30", volume + "-first"});
        EXPECT_EQ(stopped.status, 0) << stopped.err;
        EXPECT_EQ(first.run("inspect", {"--format", "{{.State.Running}}", volume + "-first"}).out, "false\n");
    }
    // a new container on the same volume: the database, its user and the session are still there,
    // and the names are published again for the page
    container second(podman(), storage(), *options, volume + "-second", volume);
    ASSERT_EQ(second.started().status, 0) << second.started().err;
    EXPECT_EQ(status_of(second.request({"--header", "Cookie: " + cookie, "/getTasks"})), 200);
    const std::string names = second.request({"--header", "Cookie: " + second.login("alice", "alice-pass"), "/scripts/people.json"});
    EXPECT_EQ(body_of(names), "{\"people\": [\n  {\"uid\": 1, \"name\": \"alice\", \"role\": \"admin\"}\n]}\n") << names;
}

// The health check asks /healthz on the admin listener that the image sets (TALLY_ADMIN_LISTEN);
// until the service has that listener, there is nothing for it to find.
TEST_F(Image, TheHealthCheckFindsTheServiceHealthy) {
    const auto options = run_options();
    if (!options) GTEST_SKIP() << "podman cannot run containers here:\n" << podman_refused;
    std::vector<std::string> args{"run", "--rm"};
    args.insert(args.end(), options->begin(), options->end());
    args.insert(args.end(), {image, "--help"});
    const program_result help = run_podman(args);
    if (help.out.find("TALLY_ADMIN_LISTEN") == std::string::npos)
        GTEST_SKIP() << "the service has no admin listener (TALLY_ADMIN_LISTEN) yet, so no /healthz to ask";
    const std::string name = "tally-test-health-" + std::to_string(::getpid());
    container running(podman(), storage(), *options, name, name);
    ASSERT_EQ(running.started().status, 0) << running.started().err;
    const program_result checked = running.run("healthcheck", {"run", name});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

}  // namespace
}  // namespace tally::testing
