// Serving the front end: the page rendered from frontend/, the start-up failures of template loading,
// and the two static mounts.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/service.hpp"

namespace tally::testing {
namespace {
namespace fs = std::filesystem;

// Checks the two ways the front end reaches a browser: "/" renders index.html as a template, while
// /frontend/ and /scripts/ hand out files as they lie on disk. Everything in frontend/ belongs to
// the template set, stylesheets and dot-files too, so one bad file there can stop the service from
// starting. The mount tests share a fixture that writes its files and then starts the service.
// This constant is the index page expected in a fresh working directory; it has no template
// actions, so its rendered and raw forms are the same.
const std::string page = "<!doctype html>\n<title>Tally</title>\n<p>Hello</p>\n";

TEST(Page, RendersIndexHtml) {
    workdir wd;
    // The string inside the action is escaped for HTML, the comment is removed but its line break
    // stays as an empty line, and the missing field renders as nothing.
    write_file(wd / "frontend/index.html", "<!doctype html>\n<title>{{\"T<a>lly\"}}</title>\n<!-- dropped -->\n<p>{{.Missing}}</p>\n");
    service svc(wd.dir.path());
    std::string reply = get("/");
    EXPECT_EQ(status_of(reply), 200);
    EXPECT_EQ(header_of(reply, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(body_of(reply), "<!doctype html>\n<title>T&lt;a&gt;lly</title>\n\n<p></p>\n");
}

TEST(Page, WithoutIndexHtmlAnswersEmptyAndLogsTheError) {
    workdir wd;
    fs::remove(wd / "frontend/index.html");
    // The stylesheet keeps the directory from being empty, which would stop the service at start,
    // as the table of failures further down shows. Here only the page itself is missing, and that
    // shows up at the first request.
    write_file(wd / "frontend/style.css", "body { color: red; }\n");
    service svc(wd.dir.path());
    // The client sees a plain 200 without a body; only the log tells that rendering failed.
    EXPECT_EQ(mask_date(get("/")), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Type: text/html; charset=utf-8\r\nDate: <date>\r\n\r\n");
    std::string out = svc.wait_out("Error #01: ");
    // The error has to stand on the line right after the request it belongs to, and has to name
    // the missing page.
    EXPECT_TRUE(std::regex_search(out, std::regex("\\| GET      \"/\"\nError #01: [^\n]*index\\.html[^\n]*\n"))) << out;
}

TEST(Page, StartFailsOnTemplatesThatDoNotLoad) {
    struct row {
        std::string name;
        std::function<void(const fs::path&)> arrange;
        std::vector<std::string> message_parts;
    };
    // Each case spoils a fresh directory in one way and lists fragments that standard error must
    // contain. For the stylesheet these are the file name and ":2", the line on which the stray
    // braces stand.
    const std::vector<row> cases = {
        {"no frontend directory", [](const fs::path& d) { fs::remove_all(d / "frontend"); }, {"frontend/*"}},
        {"empty frontend directory", [](const fs::path& d) { fs::remove(d / "frontend/index.html"); }, {"frontend/*"}},
        {"a subdirectory", [](const fs::path& d) { fs::create_directories(d / "frontend/img"); }, {"frontend/img"}},
        {"a stray {{ in a stylesheet",
         [](const fs::path& d) { write_file(d / "frontend/style.css", "a { color: red; }\nb {{ color: blue; }}\n"); },
         {"style.css", ":2"}},
        {"an unclosed action in a dot-file", [](const fs::path& d) { write_file(d / "frontend/.hidden", "{{ if }"); },
         {".hidden"}},
    };
    for (const row& r : cases) {
        workdir wd;
        r.arrange(wd.dir.path());
        // The constructor must not wait for the service to answer, because here it is meant to
        // exit with status 2 instead.
        service svc(wd.dir.path(), {.mode = "release", .env = {}, .wait = false});
        EXPECT_EQ(svc.wait_exit(std::chrono::seconds(5)), 2) << r.name;
        std::string err = svc.err();
        for (const std::string& part : r.message_parts) EXPECT_NE(err.find(part), std::string::npos) << r.name << ": " << err;
        EXPECT_FALSE(connection().connected()) << r.name << ": nothing may listen";
    }
}

TEST(Page, QuietModeKeepsTheSetLoadedAtStartVerboseReadsAfresh) {
    for (std::string m : {"release", "debug"}) {
        workdir wd;
        service svc(wd.dir.path(), {.mode = m, .env = {}, .wait = true});
        EXPECT_EQ(body_of(get("/")), page);
        // The page is edited while the service runs. The mount shows the new text in both modes,
        // "/" only in debug, since release renders from the set it loaded at start.
        write_file(wd / "frontend/index.html", "<p>edited</p>\n");
        EXPECT_EQ(body_of(get("/frontend/")), "<p>edited</p>\n") << "the mount always reads the disk";
        EXPECT_EQ(body_of(get("/")), m == "release" ? page : "<p>edited</p>\n") << m;
        if (m == "debug") {
            // a fresh load that fails is a raised failure
            write_file(wd / "frontend/bad.css", "{{ nope");
            // Nobody asked for bad.css, and index.html is still sound, but the set loads as a
            // whole, so "/" fails too.
            EXPECT_EQ(mask_date(get("/")), "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
            EXPECT_NE(svc.wait_err("bad.css").find("bad.css"), std::string::npos);
        }
    }
}

class Mounts : public ::testing::Test {
protected:
    workdir wd;
    std::unique_ptr<service> svc;
    // The stylesheet is also parsed as a template when the service starts, so it must hold no
    // double braces. The file with the unknown extension exists to have its type sniffed from its
    // content, and secret.txt lies beside the served directories as the target of the traversal
    // test.
    void SetUp() override {
        write_file(wd / "frontend/style.css", "body { margin: 0; }\n");
        write_file(wd / "scripts/lib/util.mjs", "export const x = 1;\n");
        write_file(wd / "scripts/data.unknownext", "<html><body>sniffed</body></html>");
        write_file(wd / "secret.txt", "do not serve\n");
        svc = std::make_unique<service>(wd.dir.path());
    }
};

TEST_F(Mounts, ServesFilesWithTypesAndLastModified) {
    struct row {
        std::string path;
        std::string type;
        std::string body;
    };
    // app.js is not written by SetUp; it comes with the working directory. The last case is
    // labelled text/html purely because of its first bytes.
    const std::vector<row> cases = {
        {"/scripts/app.js", "text/javascript; charset=utf-8", "console.log(\"tally\");\n"},
        {"/scripts/lib/util.mjs", "text/javascript; charset=utf-8", "export const x = 1;\n"},
        {"/frontend/style.css", "text/css; charset=utf-8", "body { margin: 0; }\n"},
        {"/scripts/data.unknownext", "text/html; charset=utf-8", "<html><body>sniffed</body></html>"},
    };
    for (const row& r : cases) {
        std::string reply = get(r.path);
        EXPECT_EQ(status_of(reply), 200) << r.path;
        EXPECT_EQ(header_of(reply, "Content-Type"), r.type) << r.path;
        EXPECT_EQ(header_of(reply, "Content-Length"), std::to_string(r.body.size())) << r.path;
        EXPECT_EQ(body_of(reply), r.body) << r.path;
        EXPECT_FALSE(header_of(reply, "Last-Modified").empty()) << r.path;
        // HEAD: the same head, no body
        std::string head = send_request("HEAD " + r.path + " HTTP/1.1\r\nHost: x\r\n\r\n", true);
        // The GET reply is cut just after the blank line, the 4 covering the two line breaks, so
        // HEAD must repeat every header, including the length of the body it leaves out.
        EXPECT_EQ(mask_date(head), mask_date(reply.substr(0, reply.find("\r\n\r\n") + 4))) << r.path;
    }
}

TEST_F(Mounts, ConditionalAndRangeRequests) {
    std::string last_modified = header_of(get("/scripts/app.js"), "Last-Modified");
    // The date is sent back exactly as the service gave it, which must count as unchanged.
    std::string not_modified = get("/scripts/app.js", "If-Modified-Since: " + last_modified + "\r\n");
    EXPECT_EQ(status_of(not_modified), 304);
    EXPECT_EQ(header_of(not_modified, "Content-Type"), "");
    EXPECT_EQ(body_of(not_modified), "");
    // Both ends of a range are included: 0-6 is seven bytes, "console", out of the file's 22. A
    // range that begins at 100 lies wholly past the end and gets 416.
    std::string part = get("/scripts/app.js", "Range: bytes=0-6\r\n");
    EXPECT_EQ(status_of(part), 206);
    EXPECT_EQ(body_of(part), "console");
    EXPECT_EQ(header_of(part, "Content-Range"), "bytes 0-6/22");
    EXPECT_EQ(status_of(get("/scripts/app.js", "Range: bytes=100-200\r\n")), 416);
    // dates past 2262 used to overflow: 200 instead of 304, 412 instead of the file
    EXPECT_EQ(mask_date(get("/scripts/app.js", "If-Modified-Since: Fri, 31 Dec 9999 23:59:59 GMT\r\n")),
              "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\nLast-Modified: " + last_modified + "\r\n\r\n");
    EXPECT_EQ(status_of(get("/scripts/app.js", "If-Unmodified-Since: Fri, 31 Dec 9999 23:59:59 GMT\r\n")), 200);
}

TEST_F(Mounts, RedirectsAndListings) {
    // The index page has one address, the directory itself, so asking for it by name redirects
    // there and keeps the query.
    std::string index = mask_date(get("/frontend/index.html?v=2"));
    EXPECT_EQ(status_of(index), 301);
    EXPECT_EQ(header_of(index, "Location"), "./?v=2");
    std::string raw = get("/frontend/");
    EXPECT_EQ(status_of(raw), 200);
    EXPECT_EQ(body_of(raw), page) << "the mount serves the template unrendered";
    // Locations are relative. A directory asked for without its slash gains one, and a file asked
    // for with a slash loses it: from /scripts/app.js/ the path ../app.js leads back to
    // /scripts/app.js.
    EXPECT_EQ(header_of(get("/scripts/lib"), "Location"), "lib/");
    EXPECT_EQ(header_of(get("/scripts/app.js/"), "Location"), "../app.js");
    // The directory does contain util.mjs, but the listing stays empty and the status is 404, so
    // file names are not given away.
    std::string listing = get("/scripts/lib/");
    EXPECT_EQ(status_of(listing), 404);
    EXPECT_EQ(header_of(listing, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(body_of(listing), "<pre>\n</pre>\n");
}

TEST_F(Mounts, MissingFilesAnswer404WithNothing) {
    EXPECT_EQ(mask_date(get("/scripts/missing.js")), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    std::string out = svc->wait_out("\"/scripts/missing.js\"");
    EXPECT_NE(out.find("| 404 |"), std::string::npos) << out;
}

// Files past the 2048 bytes that are held back go out from the file: the same bytes, whole, in a
// range, to HEAD and to HTTP/1.0 peers; and a FIFO, which has no length, is no file to serve.
TEST_F(Mounts, LargeFilesAndFifos) {
    // 100 * 1024 + 7 is 102407, the Content-Length expected below; the odd 7 keeps the size off
    // any round block boundary.
    std::string big(100 * 1024 + 7, '\0');
    unsigned x = 99;
    // A fixed seed gives the same bytes on every run, and the remainder of 90 keeps them between
    // '!' and 'z', all printable. Unsigned arithmetic wraps without harm.
    for (char& c : big) c = static_cast<char>('!' + ((x = x * 1103515245u + 12345u) >> 16) % 90);
    write_file(wd / "scripts/big.js", big);
    std::string reply = get("/scripts/big.js");
    const std::string last_modified = header_of(reply, "Last-Modified");
    const std::string head = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 102407\r\n"
                             "Content-Type: text/javascript; charset=utf-8\r\nDate: <date>\r\nLast-Modified: " +
                             last_modified + "\r\n\r\n";
    // The comparison sits inside EXPECT_TRUE so that a failure prints the first 400 bytes and not
    // two copies of the whole file.
    EXPECT_TRUE(mask_date(reply) == head + big) << reply.substr(0, 400);
    EXPECT_EQ(mask_date(send_request("HEAD /scripts/big.js HTTP/1.1\r\nHost: x\r\n\r\n", true)), head);
    std::string part = get("/scripts/big.js", "Range: bytes=5000-90000\r\n");
    EXPECT_EQ(status_of(part), 206);
    // From 5000 to 90000 with both ends counted makes 85001 bytes.
    EXPECT_TRUE(body_of(part) == big.substr(5000, 85001)) << body_of(part).size() << " bytes";
    connection old;
    old.send("GET /scripts/big.js HTTP/1.0\r\n\r\n");
    std::string to_close = old.read_to_close();
    EXPECT_EQ(header_of(to_close, "Connection"), "close");
    EXPECT_TRUE(body_of(to_close) == big) << body_of(to_close).size() << " bytes";

    // Opening a FIFO for reading normally blocks until a writer comes, so a service that treated
    // it as a file could hang here. Its 404 has a text body, unlike the empty one for a missing
    // file.
    ASSERT_EQ(::mkfifo((wd / "scripts/pipe").c_str(), 0644), 0);
    EXPECT_EQ(mask_date(get("/scripts/pipe")),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 19\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Date: <date>\r\nX-Content-Type-Options: nosniff\r\n\r\n404 page not found\n");
}

TEST_F(Mounts, NeverLeaveTheirDirectory) {
    // The same climb is spelled with plain dots, encoded dots, an encoded slash, doubled slashes
    // and a detour through a real subdirectory, because decoding and path cleaning could each
    // treat these differently.
    for (std::string path : {"/scripts/../secret.txt", "/scripts/%2e%2e/secret.txt", "/scripts/..%2fsecret.txt",
                             "/frontend/../../secret.txt", "/scripts//..//secret.txt", "/scripts/lib/../../secret.txt"}) {
        std::string reply = get(path);
        EXPECT_EQ(body_of(reply).find("do not serve"), std::string::npos) << path << "\n" << reply;
        EXPECT_EQ(status_of(reply), 404) << path;
    }
}

}  // namespace
}  // namespace tally::testing
