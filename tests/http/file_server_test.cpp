/*
 * Checks the static file server end to end, and the path cleaning and MIME lookup beside it,
 * without a socket. Most server tests build a request, pass it with a path to file_server::serve,
 * and compare the status, headers and body that a recording writer captured. The FileServer
 * fixture builds one directory tree with fixed modification times and shares it between its tests,
 * so a test must not change it. Tests that need to rename files or use unusual dates make a
 * directory of their own.
 */
#include "http/file_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/mime_types.hpp"
#include "http/path_clean.hpp"
#include "tests/support/temp_dir.hpp"

namespace tally::http {
namespace {

namespace fs = std::filesystem;

// 1700000000 s after the epoch.
constexpr const char* file_date = "Tue, 14 Nov 2023 22:13:20 GMT";
// One second either side of file_date, the resolution of an HTTP date, so a comparison that is off
// by one shows up.
constexpr const char* before_file_date = "Tue, 14 Nov 2023 22:13:19 GMT";
constexpr const char* after_file_date = "Tue, 14 Nov 2023 22:13:21 GMT";
// 1600000000 s, given to the directories so that their dates differ from their files'.
constexpr const char* dir_date = "Sun, 13 Sep 2020 12:26:40 GMT";

// The characters make offsets readable: offset 9 is '9' and offset 10 is 'a', so "bytes=15-" must
// give "fghij".
constexpr std::string_view digits = "0123456789abcdefghij";  // 20 bytes, for ranges

// Records what the file server hands to its writer. Like the shell's writer, a write before any
// status sends the pending status, so a reply that sets none shows the caller's.
class recording_writer : public response_writer {
public:
    // The pending status stands for one chosen by the caller before the file server runs. Passing
    // 404 lets a test tell a status the server set from one it left alone.
    explicit recording_writer(int pending = 200) : pending_(pending) {}

    // Hands out the live map, so headers changed after the status is fixed do not reach the
    // snapshot that sent_value() and sent_has() read.
    header_map& header() override { return live; }
    void write_header(int s) override {
        // Counted even when the status is already fixed, so zero here proves that the server left
        // the status to the caller.
        ++explicit_status_calls;
        fix(s);
    }
    write_result write(std::string_view bytes) override {
        // Status 0 means that none has been fixed yet. The first body write then takes the pending
        // one, and even an empty write does so.
        if (status == 0) fix(pending_);
        ++writes;
        if (bytes.size() > largest_write) largest_write = bytes.size();
        // The failure comes after the status is fixed and the write counted, but before the body
        // grows. A test can therefore see which status went out and how many writes were tried.
        if (fail_writes) return base::unexpected(write_error{"write: broken pipe"});
        body.append(bytes);
        return {};
    }

    // The header map as it stood when the status was fixed: what a peer would see.
    const header_map& sent() const { return *sent_; }
    // Gives "" for a header that is absent, for one with an empty value, and when no status was
    // fixed. Use sent_has() where absence itself matters. sent() has no such fallback: it needs a
    // fixed status first.
    std::string sent_value(std::string_view name) const {
        const std::string* v = sent_ ? sent_->get(name) : nullptr;
        return v ? *v : "";
    }
    bool sent_has(std::string_view name) const { return sent_ && sent_->contains(name); }

    header_map live;
    int status = 0;
    int explicit_status_calls = 0;
    int writes = 0;
    std::size_t largest_write = 0;
    bool fail_writes = false;
    std::string body;

private:
    // The first status wins, as on a real connection where the head cannot be taken back. Later
    // calls change neither the status nor the header snapshot taken with it.
    void fix(int s) {
        if (status != 0) return;
        status = s;
        sent_ = live;
    }
    int pending_;
    std::optional<header_map> sent_;
};

// The map holds one value per header name and iterates in name order, which the label code in the
// date tests relies on. The query is passed without its '?'.
request make_request(std::string method = "GET", std::map<std::string, std::string> headers = {},
                     std::string query = "") {
    request r;
    r.method = std::move(method);
    r.raw_query = std::move(query);
    for (auto& [k, v] : headers) r.headers.set(k, v);
    return r;
}

// Sets access and modification time alike. ASSERT_EQ needs a function returning void and, on
// failure, leaves just this helper; the calling test goes on with the failure recorded.
void set_mtime(const fs::path& p, time_t secs, long nsecs = 0) {
    timespec times[2] = {{secs, nsecs}, {secs, nsecs}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Replaces any previous content. The stream closes on return, so a modification time set
// afterwards is not disturbed by a late flush.
void write_file(const fs::path& p, std::string_view content) {
    std::ofstream out(p, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The tree served, beside a file that must never be reachable:
//   <tmp>/secret
//   <tmp>/root/{app.js, STYLE.CSS, digits.txt, zero.txt, page, notes, blob, big.bin, locked.txt}
//   <tmp>/root/sub/index.html, <tmp>/root/empty/, <tmp>/root/a dir/
class FileServer : public ::testing::Test {
protected:
    // Runs once for the whole suite. The order matters: contents come first, then file times, then
    // directory times, because writing a file updates its time and adding an entry updates its
    // directory's.
    static void SetUpTestSuite() {
        temp_ = std::make_unique<tally::testing::temp_dir>();
        base_ = temp_->path();
        ::chmod(base_.c_str(), 0755);  // reachable for the unprivileged child of the permission test
        root_ = base_ / "root";
        fs::create_directories(root_ / "sub");
        fs::create_directories(root_ / "empty");
        fs::create_directories(root_ / "a dir");
        write_file(base_ / "secret", "TOP SECRET\n");
        write_file(root_ / "app.js", "console.log(1);\n");
        write_file(root_ / "STYLE.CSS", "body{}\n");
        write_file(root_ / "digits.txt", digits);
        write_file(root_ / "zero.txt", "");
        write_file(root_ / "page", "<!DOCTYPE html><title>x</title>\n");
        write_file(root_ / "notes", "just words\n");
        // The explicit length keeps the bytes after the leading NUL; built from the bare literal
        // the string would be empty.
        write_file(root_ / "blob", std::string("\x00\x01\x02\x03", 4));
        write_file(root_ / "sub" / "index.html", "<p>sub</p>\n");
        write_file(root_ / "locked.txt", "no\n");
        ::chmod((root_ / "locked.txt").c_str(), 0);

        // 102407 bytes is three 32 KiB chunks plus 4103, so the last chunk is a short one. The
        // content comes from a fixed recurrence on unsigned, whose wraparound is well defined, so
        // each run produces the same bytes. Taking bits 16 to 23 avoids the low bits, which repeat
        // quickly and could hide a chunk sent twice or out of order.
        big_.reserve(100 * 1024 + 7);
        unsigned x = 12345;
        for (std::size_t i = 0; i < 100 * 1024 + 7; ++i) {
            x = x * 1103515245u + 12345u;
            big_.push_back(static_cast<char>(x >> 16));
        }
        write_file(root_ / "big.bin", big_);

        // Covers locked.txt too, although its mode is 0: setting explicit times needs ownership of
        // the file, not permission to write it.
        for (const auto& e : fs::recursive_directory_iterator(root_)) {
            if (e.is_regular_file()) set_mtime(e.path(), 1700000000);
        }
        set_mtime(root_ / "sub" / "index.html", 1700000000, 500000000);  // a fraction the dates must drop
        // Has to follow the last file creation, or the directories would show the current time
        // again.
        for (const char* d : {"sub", "empty", "a dir"}) set_mtime(root_ / d, 1600000000);
        set_mtime(root_, 1600000000);
    }
    static void TearDownTestSuite() { temp_.reset(); }

    // Runs one request against the shared root with a fresh server and writer, then returns the
    // writer for inspection. A test that must prepare the writer first, with a preset header or
    // failing writes, calls file_server directly instead.
    static recording_writer serve(std::string_view path, const request& req = make_request(), int pending = 200) {
        recording_writer w(pending);
        file_server(root_).serve(req, path, w);
        return w;
    }

    // Static because gtest makes a new fixture object for each test, while the tree is built once
    // by SetUpTestSuite.
    static inline std::unique_ptr<tally::testing::temp_dir> temp_;
    static inline fs::path base_;
    static inline fs::path root_;
    static inline std::string big_;
};

// Each input has two expected results. The rooted form starts with '/' and drops any ".." that
// would climb above it; the lexical form keeps a relative path relative, with its leading "..". So
// "../../a/b" gives "/a/b" and "../../a/b", while in "../a/.." the last ".." cancels "a", leaving
// "/" and "..".
TEST(PathClean, RootedAndRelativeForms) {
    struct { std::string_view in, rooted, lexical; } cases[] = {
        {"", "/", "."},
        {"/", "/", "/"},
        {".", "/", "."},
        {"..", "/", ".."},
        {"a/b", "/a/b", "a/b"},
        {"/a/b/", "/a/b", "/a/b"},
        {"//a///b//", "/a/b", "/a/b"},
        {"/a/./b/.", "/a/b", "/a/b"},
        {"/a/b/../c", "/a/c", "/a/c"},
        {"/../a", "/a", "/a"},
        {"/a/../../b", "/b", "/b"},
        {"//..//secret", "/secret", "/secret"},
        {"../a/..", "/", ".."},
        {"../../a/b", "/a/b", "../../a/b"},
        {"a/../..", "/", ".."},
        {"a/..", "/", "."},
        {"/..a/b..", "/..a/b..", "/..a/b.."},  // dots inside a name are a name
        {"...", "/...", "..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_path(c.in), c.rooted) << c.in;
        EXPECT_EQ(clean_lexical(c.in), c.lexical) << c.in;
    }
}

// The extension starts at the last dot of the last path element: "app.js.map" is looked up as
// ".map", and the dot in "/dir.d/noext" does not count. A name without an extension yields an
// empty type.
TEST(MimeTypes, BuiltinTableIgnoresLetterCase) {
    struct { std::string_view name, type; } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"a.HTM", "text/html; charset=utf-8"},
        {"/s/style.Css", "text/css; charset=utf-8"},
        {"app.min.js", "text/javascript; charset=utf-8"},
        {"mod.mjs", "text/javascript; charset=utf-8"},
        {"d.json", "application/json"},
        {"app.js.map", "application/json"},
        {"i.svg", "image/svg+xml"},
        {"i.PNG", "image/png"},
        {"i.jpg", "image/jpeg"},
        {"i.jpeg", "image/jpeg"},
        {"i.webp", "image/webp"},
        {"i.avif", "image/avif"},
        {"f.woff2", "font/woff2"},
        {"m.wasm", "application/wasm"},
        {"r.txt", "text/plain; charset=utf-8"},
        {"r.xml", "text/xml; charset=utf-8"},
        {"noext", ""},
        {"/dir.d/noext", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(builtin_type(file_extension(c.name)), c.type) << c.name;
}

// The sample covers one rule per line: '#' starts a comment anywhere, tabs and a trailing CR are
// separators, extensions are stored in lower case with a dot, and text types gain a charset. A
// type without a slash is dropped, as is a type that names no extension.
TEST(MimeTypes, SystemTableFormat) {
    auto table = parse_mime_types(
        "# comment line application/bogus bog\n"
        "application/x-thing\tthg THG2  # trailing comment xyz\n"
        "text/x-sample smp\r\n"
        "application/x-later thg\n"
        "not-a-type abc\n"
        "application/x-bare\n");
    // Copied into an ordered map so that the comparison does not depend on the order of the parsed
    // table.
    std::map<std::string, std::string> got(table.begin(), table.end());
    std::map<std::string, std::string> want = {
        {".thg", "application/x-thing"},  // the first line that names it wins
        {".thg2", "application/x-thing"},
        {".smp", "text/x-sample; charset=utf-8"},
    };
    EXPECT_EQ(got, want);
}

TEST(MimeTypes, SystemTableAnswersWhatTheBuiltinOneDoesNot) {
    std::ifstream in("/etc/mime.types", std::ios::binary);
    if (!in) GTEST_SKIP() << "no /etc/mime.types here";
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto table = parse_mime_types(text);
    // Counts just the extensions that the built-in table lacks, since those are the ones that
    // prove the system table is consulted.
    int checked = 0;
    for (const auto& [ext, type] : table) {
        if (!builtin_type(ext).empty()) {
            EXPECT_EQ(type_by_extension(ext), builtin_type(ext)) << ext;  // the built-in table comes first
            continue;
        }
        // Looked up in upper case to show that letter case is ignored for system entries as well;
        // the leading dot is unaffected by toupper.
        std::string upper = ext;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(type_by_extension(upper), type) << ext;
        // Fifty entries are enough, and the cap keeps the test short on systems with a long table.
        if (++checked == 50) break;
    }
    if (checked == 0) GTEST_SKIP() << "the system table adds nothing to the built-in one";
    EXPECT_EQ(type_by_extension(".no-such-extension-anywhere"), "");
}

// Locations are relative, so the client resolves them against the URL it asked for. From "/sub",
// "sub/" leads to "/sub/"; from "/app.js/", which counts as a directory, "../app.js" leads to
// "/app.js". The query is carried over after a '?', and a space in the name is escaped as %20.
TEST_F(FileServer, Redirects) {
    struct { std::string_view path, query, location; } cases[] = {
        {"/index.html", "", "./"},
        {"/sub/index.html", "a=1&b", "./?a=1&b"},
        {"/nowhere/index.html", "", "./"},  // answered before the disk is asked
        {"index.html", "", "./"},
        {"/sub", "", "sub/"},
        {"/sub", "x=y", "sub/?x=y"},
        {"/empty", "", "empty/"},
        {"", "", "./"},
        {"/a dir", "", "a%20dir/"},
        {"/app.js/", "", "../app.js"},
        {"/app.js/", "v=2", "../app.js?v=2"},
    };
    for (const auto& c : cases) {
        auto w = serve(c.path, make_request("GET", {}, std::string(c.query)));
        EXPECT_EQ(w.status, 301) << c.path;
        EXPECT_EQ(w.sent_value("Location"), c.location) << c.path;
        EXPECT_EQ(w.body, "") << c.path;
    }
}

TEST_F(FileServer, DirectoryServesItsIndexAsAPlainFile) {
    auto w = serve("/sub/");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body, "<p>sub</p>\n");
    EXPECT_EQ(w.sent_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(w.sent_value("Last-Modified"), file_date);  // the index's time, not the directory's
    EXPECT_EQ(w.sent_value("Content-Length"), "11");
}

// With 404 pending, a listing must go out as 404 without any write_header call: the first body
// write fixes the status. The root has entries of its own, yet its listing is just as empty as
// that of "/empty/".
TEST_F(FileServer, DirectoryWithoutIndexGetsAnEmptyListingUnderThePendingStatus) {
    for (std::string_view path : {"/empty/", "/"}) {
        auto w = serve(path, make_request(), 404);
        EXPECT_EQ(w.status, 404) << path;
        EXPECT_EQ(w.explicit_status_calls, 0) << path;
        EXPECT_EQ(w.body, "<pre>\n</pre>\n") << path;
        EXPECT_EQ(w.sent_value("Content-Type"), "text/html; charset=utf-8") << path;
        EXPECT_EQ(w.sent_value("Last-Modified"), dir_date) << path;
    }
    // A matching date still overrides the pending status: the 304 is set explicitly, and no
    // Content-Type goes with it.
    auto w = serve("/empty/", make_request("GET", {{"If-Modified-Since", dir_date}}), 404);
    EXPECT_EQ(w.status, 304);
    EXPECT_FALSE(w.sent_has("Content-Type"));
    EXPECT_EQ(w.body, "");
}

// The first three names have an extension and are typed by it, in either letter case. The last
// three have none, so their bytes decide: a doctype tag gives HTML, plain words give text, and
// control bytes give octet-stream.
TEST_F(FileServer, ContentTypeByExtensionThenBySniffing) {
    struct { std::string_view path, type; } cases[] = {
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/STYLE.CSS", "text/css; charset=utf-8"},
        {"/digits.txt", "text/plain; charset=utf-8"},
        {"/page", "text/html; charset=utf-8"},
        {"/notes", "text/plain; charset=utf-8"},
        {"/blob", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        auto w = serve(c.path);
        EXPECT_EQ(w.status, 200) << c.path;
        EXPECT_EQ(w.sent_value("Content-Type"), c.type) << c.path;
    }
}

TEST_F(FileServer, ContentTypeAlreadySetByTheCallerStands) {
    recording_writer w;
    w.live.set("Content-Type", "application/x-custom");
    file_server(root_).serve(make_request(), "/app.js", w);
    EXPECT_EQ(w.sent_value("Content-Type"), "application/x-custom");
}

TEST_F(FileServer, WholeFileHeadAndBody) {
    auto w = serve("/app.js");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body, "console.log(1);\n");
    // Comparing the complete header map, not single values, makes an unexpected extra header or a
    // repeated value fail the test.
    std::map<std::string, std::vector<std::string>> sent(w.sent().begin(), w.sent().end());
    std::map<std::string, std::vector<std::string>> want = {
        {"Accept-Ranges", {"bytes"}},
        {"Content-Length", {"16"}},
        {"Content-Type", {"text/javascript; charset=utf-8"}},
        {"Last-Modified", {file_date}},
    };
    EXPECT_EQ(sent, want);

    auto head = serve("/app.js", make_request("HEAD"));
    EXPECT_EQ(head.status, 200);
    std::map<std::string, std::vector<std::string>> head_sent(head.sent().begin(), head.sent().end());
    // HEAD must announce what GET would send, including the length of 16. As there were no writes,
    // the 200 can only have come from an explicit write_header call.
    EXPECT_EQ(head_sent, want);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.writes, 0);
}

// The last path is built with length 12 to keep the NUL inside it. Cut at the NUL it would name
// "/app.js", which exists, so a 404 shows that the path was not shortened on the way to the disk.
TEST_F(FileServer, OpenFailuresGetErrorReplies) {
    struct { std::string path; int status; std::string_view body; } cases[] = {
        {"/missing.js", 404, "404 page not found\n"},
        {"/sub/missing/", 404, "404 page not found\n"},
        {"/app.js/x", 404, "404 page not found\n"},  // a file in the middle of the path
        {std::string("/app.js\0.txt", 12), 404, "404 page not found\n"},
    };
    for (const auto& c : cases) {
        auto w = serve(c.path);
        EXPECT_EQ(w.status, c.status) << c.path;
        EXPECT_EQ(w.body, c.body) << c.path;
        EXPECT_EQ(w.sent_value("Content-Type"), "text/plain; charset=utf-8") << c.path;
        EXPECT_EQ(w.sent_value("X-Content-Type-Options"), "nosniff") << c.path;
    }
}

TEST_F(FileServer, UnreadableFileIsForbidden) {
    // Returns a bool instead of using EXPECT macros because it may run in a child process, whose
    // recorded failures the parent would not see; the exit code carries the result. Code 2 marks a
    // failure to give up root, 1 a failed check. The group is changed before the user, since
    // setgid needs the privilege that setuid gives away. Serving app.js as well shows that the
    // tree is still reachable for the child.
    auto check = [] {
        auto w = serve("/locked.txt");
        return w.status == 403 && w.body == "403 Forbidden\n" && !file_server(root_).can_open("/locked.txt") &&
               serve("/app.js").status == 200;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    // root reads every file whatever its mode: the check runs in a child that gave up root
    EXPECT_EXIT(
        {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
            std::_Exit(check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Two rows carry two headers to pin precedence. A failing If-None-Match gives 200 although the
// date alone would give 304, and an If-Match list containing "*" gives 200 although the date alone
// would give 412. A date that does not parse is ignored, not rejected.
TEST_F(FileServer, DateConditionals) {
    struct { std::string method; std::map<std::string, std::string> headers; int status; } cases[] = {
        {"GET", {{"If-Modified-Since", file_date}}, 304},
        {"GET", {{"If-Modified-Since", after_file_date}}, 304},
        {"HEAD", {{"If-Modified-Since", file_date}}, 304},
        {"GET", {{"If-Modified-Since", before_file_date}}, 200},
        {"GET", {{"If-Modified-Since", "yesterday"}}, 200},
        {"POST", {{"If-Modified-Since", file_date}}, 200},  // only GET and HEAD revalidate
        {"GET", {{"If-Unmodified-Since", before_file_date}}, 412},
        {"GET", {{"If-Unmodified-Since", file_date}}, 200},
        {"GET", {{"If-Unmodified-Since", after_file_date}}, 200},
        {"GET", {{"If-Unmodified-Since", "garbage"}}, 200},
        // no entity tag is ever sent: only "*" can match one
        {"GET", {{"If-None-Match", "*"}}, 304},
        {"GET", {{"If-None-Match", "\"v1\""}, {"If-Modified-Since", file_date}}, 200},
        {"GET", {{"If-Match", "\"v1\""}}, 412},
        {"GET", {{"If-Match", "\"v1\", *"}, {"If-Unmodified-Since", before_file_date}}, 200},
    };
    for (const auto& c : cases) {
        auto w = serve("/app.js", make_request(c.method, c.headers));
        // Names just the first header in name order; in rows with two, that is the entity tag
        // condition.
        std::string label = c.method + " " + c.headers.begin()->first + ": " + c.headers.begin()->second;
        EXPECT_EQ(w.status, c.status) << label;
        if (c.status == 200) {
            EXPECT_EQ(w.body, "console.log(1);\n") << label;
            continue;
        }
        EXPECT_EQ(w.body, "") << label;
        // A 304 leaves out the headers that describe a body but keeps Last-Modified, so the client
        // can go on revalidating. A 412 is checked for its empty body alone.
        if (c.status == 304) {
            EXPECT_FALSE(w.sent_has("Content-Type")) << label;
            EXPECT_FALSE(w.sent_has("Content-Length")) << label;
            EXPECT_EQ(w.sent_value("Last-Modified"), file_date) << label;
        }
    }
}

// Peers may send any year from 0000 to 9999; nanosecond clocks hold only 1678 to 2262, and an
// overflow there used to turn "not modified since 9999" into 200 (and abort the sanitizer build).
TEST_F(FileServer, DatesFarFromNowCompareAsDates) {
    // Signed 64-bit nanoseconds end at 9223372036 s and a fraction, which is 23:47:16 on 11 April
    // 2262, and begin shortly after midnight on 21 September 1677. The rows lie close to both ends
    // and far beyond them.
    struct { std::string header, date; int status; } cases[] = {
        {"If-Modified-Since", "Fri, 31 Dec 9999 23:59:59 GMT", 304},
        {"If-Modified-Since", "Fri Dec 31 23:59:59 9999", 304},
        {"If-Modified-Since", "Sat, 12 Apr 2262 00:00:00 GMT", 304},  // just past the nanoseconds' end
        {"If-Modified-Since", "Fri, 11 Apr 2262 23:47:16 GMT", 304},  // just inside it
        {"If-Modified-Since", "Wed, 01 Jan 1000 00:00:00 GMT", 200},
        {"If-Modified-Since", "Tue, 21 Sep 1677 00:00:00 GMT", 200},
        {"If-Modified-Since", "Sat, 01 Jan 0000 00:00:00 GMT", 200},
        {"If-Unmodified-Since", "Fri, 31 Dec 9999 23:59:59 GMT", 200},
        {"If-Unmodified-Since", "Sat, 12 Apr 2262 00:00:00 GMT", 200},
        {"If-Unmodified-Since", "Wed, 01 Jan 1000 00:00:00 GMT", 412},
        {"If-Unmodified-Since", "Sat, 01 Jan 0000 00:00:00 GMT", 412},
    };
    for (const auto& c : cases) {
        auto w = serve("/app.js", make_request("GET", {{c.header, c.date}}));
        EXPECT_EQ(w.status, c.status) << c.header << ": " << c.date;
        EXPECT_EQ(w.body, c.status == 200 ? "console.log(1);\n" : "") << c.header << ": " << c.date;
    }
    // If-Range asks for an exact match, so a distant date on either side must void the range and
    // bring the whole file.
    for (std::string_view date : {"Fri, 31 Dec 9999 23:59:59 GMT", "Wed, 01 Jan 1000 00:00:00 GMT"}) {
        auto w = serve("/digits.txt", make_request("GET", {{"Range", "bytes=0-4"}, {"If-Range", std::string(date)}}));
        EXPECT_EQ(w.status, 200) << date;
        EXPECT_EQ(w.body, digits) << date;
    }
}

// A file dated past 2262 keeps its date, in Last-Modified and in every comparison. (The year 2400:
// ext4 holds file times up to 2446.)
TEST(FileServerFarDates, FileModifiedAfter2262) {
    // mkdtemp replaces the X's in place, so it needs a writable buffer; the path is read from tmpl
    // after the call.
    std::string tmpl = (fs::temp_directory_path() / "file_server_far.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path root = tmpl;
    // Removes the directory on each way out of the test, including the early returns made by
    // ASSERT and GTEST_SKIP. The error_code overload reports a failed removal without throwing,
    // which a destructor must not do.
    struct removed_at_end {
        fs::path p;
        ~removed_at_end() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{root};
    write_file(root / "late.txt", digits);
    // 157054 days of 86400 s after the epoch, the first second of 2400.
    set_mtime(root / "late.txt", 13569465600);
    struct stat st{};
    // Read back because a file system may store a different time without utimensat reporting an
    // error.
    ASSERT_EQ(::stat((root / "late.txt").c_str(), &st), 0);
    if (st.st_mtim.tv_sec != 13569465600) GTEST_SKIP() << "this file system cannot hold the year 2400";
    const std::string late = "Sat, 01 Jan 2400 00:00:00 GMT";
    struct { std::map<std::string, std::string> headers; int status; } cases[] = {
        {{}, 200},
        {{{"If-Modified-Since", late}}, 304},
        {{{"If-Modified-Since", "Fri, 31 Dec 2399 23:59:59 GMT"}}, 200},
        {{{"If-Modified-Since", file_date}}, 200},
        {{{"If-Unmodified-Since", late}}, 200},
        {{{"If-Unmodified-Since", file_date}}, 412},
        {{{"Range", "bytes=0-4"}, {"If-Range", late}}, 206},
        {{{"Range", "bytes=0-4"}, {"If-Range", file_date}}, 200},
    };
    for (const auto& c : cases) {
        recording_writer w;
        file_server(root).serve(make_request("GET", c.headers), "/late.txt", w);
        // Takes the last header in name order, so both If-Range rows are labelled "Range".
        const std::string label = c.headers.empty() ? "no condition" : c.headers.rbegin()->first;
        EXPECT_EQ(w.status, c.status) << label;
        EXPECT_EQ(w.sent_value("Last-Modified"), late) << label;
    }
}

TEST_F(FileServer, ModificationTimeIsComparedInWholeSeconds) {
    // sub/index.html was modified half a second after the date it is sent with
    auto w = serve("/sub/", make_request("GET", {{"If-Modified-Since", file_date}}));
    // The file's time is 1700000000.5 s and the header's is 1700000000 s. Compared with its
    // fraction, the file would look newer and be sent with 200, and the exact match that If-Range
    // needs below would fail too.
    EXPECT_EQ(w.status, 304);
    auto r = serve("/sub/", make_request("GET", {{"Range", "bytes=0-1"}, {"If-Range", file_date}}));
    EXPECT_EQ(r.status, 206);
}

// The file has 20 bytes, so "-5" means 20 - 5 = 15 up to 19, and "18-100" is cut to 18-19. A
// malformed list gets 416, as does one with no overlap, but an unknown unit is ignored and the
// whole file sent. "0-15,5-19" asks for 16 + 15 = 31 bytes, more than the file holds, so it too
// gets the file once.
TEST_F(FileServer, Ranges) {
    struct { std::string_view range; int status; std::string_view body, content_range; } cases[] = {
        {"bytes=0-4", 206, "01234", "bytes 0-4/20"},
        {"bytes=5-5", 206, "5", "bytes 5-5/20"},
        {"bytes=-5", 206, "fghij", "bytes 15-19/20"},
        {"bytes=15-", 206, "fghij", "bytes 15-19/20"},
        {"bytes=18-100", 206, "ij", "bytes 18-19/20"},
        {"bytes=-100", 206, digits, "bytes 0-19/20"},
        {"BYTES=1-2", 206, "12", "bytes 1-2/20"},
        {"bytes= 3-4 ,", 206, "34", "bytes 3-4/20"},
        {"bytes=30-40,2-3", 206, "23", "bytes 2-3/20"},  // the range that fails to overlap drops out
        {"bytes=20-", 416, "invalid range: failed to overlap\n", "bytes */20"},
        {"bytes=-0", 416, "invalid range: failed to overlap\n", "bytes */20"},
        {"bytes=5-1", 416, "invalid range\n", "bytes */20"},
        {"bytes=abc", 416, "invalid range\n", "bytes */20"},
        {"bytes=1-2,x", 416, "invalid range\n", "bytes */20"},
        {"bytes=", 416, "invalid range\n", "bytes */20"},
        {"bytes=99999999999999999999-", 416, "invalid range\n", "bytes */20"},
        {"items=0-4", 200, digits, ""},
        {"0-4", 200, digits, ""},
        // more than the whole file asked for: the whole file once
        {"bytes=0-15,5-19", 200, digits, ""},
        {"bytes=0-,0-", 200, digits, ""},
    };
    for (const auto& c : cases) {
        auto w = serve("/digits.txt", make_request("GET", {{"Range", std::string(c.range)}}));
        EXPECT_EQ(w.status, c.status) << c.range;
        EXPECT_EQ(w.body, c.body) << c.range;
        EXPECT_EQ(w.sent_value("Content-Range"), c.content_range) << c.range;
        // A 416 carries an error text instead of file content, so its length and type are not
        // compared here.
        if (c.status != 416) {
            EXPECT_EQ(w.sent_value("Content-Length"), std::to_string(c.body.size())) << c.range;
            EXPECT_EQ(w.sent_value("Content-Type"), "text/plain; charset=utf-8") << c.range;
        }
    }
}

TEST_F(FileServer, SeveralRangesGoOutAsMultipart) {
    auto w = serve("/digits.txt", make_request("GET", {{"Range", "bytes=0-1, 4-5,-2"}}));
    ASSERT_EQ(w.status, 206);
    const std::string type = w.sent_value("Content-Type");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    // The boundary is not known in advance, so it is read from the header and used to build the
    // expected body.
    const std::string b = type.substr(prefix.size());
    ASSERT_GE(b.size(), 16u);
    const std::string want = "--" + b + "\r\nContent-Range: bytes 0-1/20\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01"
                             "\r\n--" + b + "\r\nContent-Range: bytes 4-5/20\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n45"
                             "\r\n--" + b + "\r\nContent-Range: bytes 18-19/20\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nij"
                             "\r\n--" + b + "--\r\n";
    EXPECT_EQ(w.body, want);
    // The length counts the separators and part headers as well as the six file bytes.
    // Content-Range belongs to the individual parts, so the reply's own head must not have one.
    EXPECT_EQ(w.sent_value("Content-Length"), std::to_string(want.size()));
    EXPECT_FALSE(w.sent_has("Content-Range"));

    auto head = serve("/digits.txt", make_request("HEAD", {{"Range", "bytes=0-1, 4-5,-2"}}));
    EXPECT_EQ(head.status, 206);
    // Reuses the length from the GET reply. This holds as long as boundaries have a constant
    // length, even if their text differs between replies.
    EXPECT_EQ(head.sent_value("Content-Length"), std::to_string(want.size()));
    EXPECT_EQ(head.body, "");
}

// A later date voids the range just as an earlier one does: the test is equality, not order. An
// entity tag cannot match, since none is sent, and an unreadable date counts as no match.
TEST_F(FileServer, IfRangeAppliesTheRangeOnlyForTheExactDate) {
    struct { std::string_view if_range; int status; std::string_view body; } cases[] = {
        {file_date, 206, "01234"},
        {before_file_date, 200, digits},
        {after_file_date, 200, digits},
        {"\"v1\"", 200, digits},
        {"not a date", 200, digits},
    };
    for (const auto& c : cases) {
        auto w = serve("/digits.txt", make_request("GET", {{"Range", "bytes=0-4"}, {"If-Range", std::string(c.if_range)}}));
        EXPECT_EQ(w.status, c.status) << c.if_range;
        EXPECT_EQ(w.body, c.body) << c.if_range;
    }
}

// No range can overlap zero bytes, yet the reply is a plain 200 and not 416. Even "bytes=x"
// passes, so an empty file is recognised before a malformed range is refused.
TEST_F(FileServer, RangeOnAnEmptyFileIsIgnored) {
    for (std::string_view range : {"bytes=0-4", "bytes=-1", "bytes=x"}) {
        auto w = serve("/zero.txt", make_request("GET", {{"Range", std::string(range)}}));
        EXPECT_EQ(w.status, 200) << range;
        EXPECT_EQ(w.sent_value("Content-Length"), "0") << range;
        EXPECT_FALSE(w.sent_has("Content-Range")) << range;
        EXPECT_EQ(w.body, "") << range;
    }
}

TEST_F(FileServer, HeadWithRangeSendsTheHeadOfThePartialReply) {
    auto w = serve("/digits.txt", make_request("HEAD", {{"Range", "bytes=2-5"}}));
    EXPECT_EQ(w.status, 206);
    EXPECT_EQ(w.sent_value("Content-Range"), "bytes 2-5/20");
    EXPECT_EQ(w.sent_value("Content-Length"), "4");
    EXPECT_EQ(w.body, "");
}

TEST_F(FileServer, LargeFileIsStreamedInChunks) {
    auto w = serve("/big.bin");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.sent_value("Content-Length"), std::to_string(big_.size()));
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 100 KiB of binary
    // data.
    EXPECT_TRUE(w.body == big_) << "body differs, " << w.body.size() << " bytes";
    EXPECT_GT(w.writes, 1);
    EXPECT_LE(w.largest_write, 32u * 1024);

    // Offset 40000 lies beyond the first 32 KiB, so the read has to start in the middle of the
    // file. The remaining 62407 bytes again need more than one chunk.
    auto part = serve("/big.bin", make_request("GET", {{"Range", "bytes=40000-"}}));
    EXPECT_EQ(part.status, 206);
    EXPECT_TRUE(part.body == big_.substr(40000)) << part.body.size() << " bytes";
}

TEST_F(FileServer, FailedWriteStopsTheBody) {
    recording_writer w;
    w.fail_writes = true;
    file_server(root_).serve(make_request(), "/big.bin", w);
    EXPECT_EQ(w.status, 200);
    // The full body would take at least four writes of 32 KiB, so a count of one shows that the
    // server gave up at the first error. The status stays 200 because it was already fixed by
    // then.
    EXPECT_EQ(w.writes, 1);
}

TEST_F(FileServer, NoPathLeavesTheRoot) {
    // Lets one path leave the root and come back in by name. Appended unchanged to the root,
    // "/../root/../secret" would lead to the real secret file; cleaned first, it becomes
    // "/secret", which is missing under the root.
    const std::string root_name = root_.filename().string();
    // each cleans to "/secret", which the root does not hold
    for (const std::string& path : std::vector<std::string>{"/../secret", "/a/../../secret", "//..//secret", "../secret", "/sub/../../secret",
                             "/../" + root_name + "/../secret", "/./.././secret"}) {
        auto w = serve(path);
        EXPECT_EQ(w.status, 404) << path;
        EXPECT_EQ(w.body, "404 page not found\n") << path;
    }
    // climbing above the root stops at the root: its listing, with the root's own date
    auto w = serve("/../../");
    EXPECT_EQ(w.body, "<pre>\n</pre>\n");
    EXPECT_EQ(w.sent_value("Last-Modified"), dir_date);
}

// What open() found is what serve() sends: a file replaced between the two is served as it was
// found. A path opened under another name is not taken for the one asked.
TEST(FileServerOpened, ServesTheFileTheTestOpened) {
    tally::testing::temp_dir dir;
    write_file(dir.path() / "a.txt", "as found\n");
    write_file(dir.path() / "b.txt", "b\n");
    const file_server files(dir.path());
    file_server::opened_path found = files.open("/a.txt");
    ASSERT_TRUE(found.ok());
    file_server::opened_path other = files.open("/b.txt");
    // Written under another name and renamed over a.txt, which gives the name a new file and
    // leaves the opened one intact. Writing to a.txt directly would change the very file that
    // found refers to.
    write_file(dir.path() / "new.txt", "replaced meanwhile\n");
    fs::rename(dir.path() / "new.txt", dir.path() / "a.txt");

    recording_writer w;
    files.serve(make_request(), "/a.txt", w, std::move(found));
    EXPECT_EQ(w.body, "as found\n");
    EXPECT_EQ(w.sent_value("Content-Length"), "9");
    recording_writer again;
    // This handle was opened for /b.txt but is offered for /a.txt. The server must open the
    // requested path itself, so the reply holds the new content of a.txt and not "b\n".
    files.serve(make_request(), "/a.txt", again, std::move(other));
    EXPECT_EQ(again.body, "replaced meanwhile\n");
    EXPECT_FALSE(files.open("/missing").ok());
}

// Directories count as openable with or without the trailing slash, even where serve() would
// answer with a redirect. Paths are cleaned first, so "/sub/../app.js" succeeds while "/../secret"
// becomes the missing "/secret". The last path keeps its NUL through the explicit length 8 and
// must not pass for "/app.js".
TEST_F(FileServer, CanOpen) {
    struct { std::string path; bool want; } cases[] = {
        {"/app.js", true},
        {"app.js", true},
        {"/sub", true},
        {"/sub/", true},
        {"/", true},
        {"", true},
        {"/sub/../app.js", true},
        {"/missing", false},
        {"/app.js/x", false},
        {"/../secret", false},
        {"/a/../../secret", false},
        {"//..//secret", false},
        {std::string("/app.js\0", 8), false},
    };
    file_server fs_(root_);
    for (const auto& c : cases) EXPECT_EQ(fs_.can_open(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace tally::http
