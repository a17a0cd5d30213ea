#include "http/file_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "base/percent_encode.hpp"
#include "base/unique_fd.hpp"
#include "http/http_date.hpp"
#include "http/mime_types.hpp"
#include "http/path_clean.hpp"
#include "http/sniff.hpp"
#include "http/text.hpp"

namespace tally::http {
namespace {

constexpr std::size_t sniff_length = 512;

using sys_seconds = std::chrono::sys_seconds;
using seconds = std::chrono::seconds;

using opened = file_server::opened_path;

// Joins a cleaned, rooted path to the root. The cleaned path starts with "/" and holds no "..",
// so the result stays beneath the root however the text reads.
std::string join(const std::filesystem::path& root, std::string_view cleaned) {
    std::string out = root.empty() ? std::string(".") : root.string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out == "/") out.clear();  // a root of "/" would otherwise give "//x"
    out.append(cleaned);
    return out;
}

// O_NONBLOCK so that a FIFO inside the root cannot hold the request's thread at open.
opened open_path(const std::filesystem::path& root, std::string name) {
    opened o;
    const std::string full = join(root, name);
    o.name = std::move(name);
    if (full.find('\0') != std::string::npos) {
        o.error = ENOENT;  // no file system name holds a NUL: the OS would cut the name short there
        return o;
    }
    int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        o.error = errno;
        return o;
    }
    o.fd = base::unique_fd(fd);
    if (::fstat(fd, &o.st) != 0) {
        o.error = errno;
        o.fd.reset();
    }
    return o;
}

// The last segment of a slash-separated path ("b" for "/a/b", "" for "/a/").
std::string_view last_segment(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The characters of a path segment (RFC 3986 pchar) that stand as they are.
bool segment_char_stays(unsigned char c) {
    if (base::is_alnum(static_cast<char>(c))) return true;
    switch (c) {
        case '-': case '.': case '_': case '~':                         // unreserved
        case '!': case '$': case '&': case '\'': case '(': case ')':    // sub-delims
        case '*': case '+': case ',': case ';': case '=':
        case ':': case '@':
            return true;
        default:
            return false;
    }
}

// A segment as it may stand in a relative URL: the file's name is decoded text, and a "?", "#" or
// "%" in it would otherwise change what the Location means.
std::string escape_segment(std::string_view seg) { return base::percent_encode(seg, segment_char_stays); }

void redirect(const request& req, response_writer& w, std::string target) {
    if (!req.raw_query.empty()) {
        target.push_back('?');
        target.append(req.raw_query);
    }
    w.header().set("Location", std::move(target));
    w.write_header(301);
}

void error_reply(response_writer& w, int status, std::string_view body) {
    header_map& h = w.header();
    h.erase("Content-Length");  // a length set for the file would not fit this body
    h.erase("Content-Encoding");
    h.set("Content-Type", "text/plain; charset=utf-8");
    h.set("X-Content-Type-Options", "nosniff");
    w.write_header(status);
    (void)w.write(body);
}

void open_error_reply(response_writer& w, int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:  // "/app.js/x": a file in the middle of the path
            error_reply(w, 404, "404 page not found\n");
            return;
        case EACCES:
        case EPERM:
            error_reply(w, 403, "403 Forbidden\n");
            return;
        default:
            error_reply(w, 500, "500 Internal Server Error\n");
            return;
    }
}

void not_modified(response_writer& w) {
    header_map& h = w.header();
    h.erase("Content-Type");
    h.erase("Content-Length");
    h.erase("Content-Encoding");
    w.write_header(304);
}

// The modification time in whole seconds, or nothing when it reads as the epoch: a time of 0 is
// what tools leave when they know none, and matching it against client dates would mislead caches.
// Times stay in seconds throughout: the system clock's nanoseconds end in 2262, dates do not.
std::optional<sys_seconds> modification_time(const struct stat& st) {
    if (st.st_mtim.tv_sec == 0) return std::nullopt;
    return sys_seconds(seconds(st.st_mtim.tv_sec));
}

std::optional<sys_seconds> header_date(const request& req, std::string_view name) {
    const std::string* v = req.headers.get(name);
    if (!v) return std::nullopt;
    return parse_http_date(trim_ows(*v));
}

bool is_get_or_head(const request& req) { return req.method == "GET" || req.method == "HEAD"; }

// An entity-tag list matches only through "*": no tag is ever sent, so no listed tag can be ours.
bool list_has_star(std::string_view list) { return list_has_token(list, "*"); }

enum class precondition { pass, not_modified, failed };

// RFC 9110 §13.2.2, steps 1 to 4, in their order.
precondition check_preconditions(const request& req, std::optional<sys_seconds> mtime) {
    if (const std::string* im = req.headers.get("If-Match")) {
        if (!list_has_star(*im)) return precondition::failed;
    } else if (mtime) {
        auto ius = header_date(req, "If-Unmodified-Since");
        if (ius && *mtime > *ius) return precondition::failed;
    }

    if (const std::string* inm = req.headers.get("If-None-Match")) {
        if (list_has_star(*inm)) return is_get_or_head(req) ? precondition::not_modified : precondition::failed;
    } else if (mtime && is_get_or_head(req)) {
        auto ims = header_date(req, "If-Modified-Since");
        if (ims && *mtime <= *ims) return precondition::not_modified;
    }
    return precondition::pass;
}

// Step 5: whether a Range header may be honoured. A date must equal the modification time to the
// second; an entity-tag, which never parses as a date, cannot match as none is ever sent.
bool if_range_allows(const request& req, std::optional<sys_seconds> mtime) {
    const std::string* v = req.headers.get("If-Range");
    if (!v) return true;
    auto t = parse_http_date(trim_ows(*v));
    return t && mtime && *t == *mtime;
}

struct byte_range {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

enum class range_outcome { ignore, malformed, unsatisfiable, ranges };

struct parsed_ranges {
    range_outcome outcome = range_outcome::ignore;
    std::vector<byte_range> ranges;  // the satisfiable ones, in the order asked
};

std::optional<std::uint64_t> parse_digits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// RFC 9110 §14.1.1 byte ranges against a representation of `size` bytes (size > 0). Each range is
// "first-last", "first-" or "-suffix"; empty list elements are skipped, as the list rule allows.
parsed_ranges parse_range(std::string_view header, std::uint64_t size) {
    parsed_ranges out;
    constexpr std::string_view unit = "bytes=";
    if (!base::istarts_with(header, unit)) return out;
    std::string_view set = header.substr(unit.size());

    bool any_range = false;
    while (true) {
        std::size_t comma = set.find(',');
        std::string_view range_text = trim_ows(set.substr(0, comma));
        if (!range_text.empty()) {
            any_range = true;
            std::size_t dash = range_text.find('-');
            if (dash == std::string_view::npos) {
                out.outcome = range_outcome::malformed;
                return out;
            }
            std::string_view first_text = range_text.substr(0, dash);
            std::string_view last_text = range_text.substr(dash + 1);
            if (first_text.empty()) {
                auto suffix = parse_digits(last_text);
                if (!suffix) {
                    out.outcome = range_outcome::malformed;
                    return out;
                }
                if (*suffix > 0) {  // a zero-length suffix selects nothing
                    std::uint64_t len = *suffix < size ? *suffix : size;
                    out.ranges.push_back({size - len, len});
                }
            } else {
                auto first = parse_digits(first_text);
                std::optional<std::uint64_t> last;
                if (!last_text.empty()) last = parse_digits(last_text);
                if (!first || (!last_text.empty() && !last) || (last && *last < *first)) {
                    out.outcome = range_outcome::malformed;
                    return out;
                }
                if (*first < size) {  // else it fails to overlap and is dropped
                    std::uint64_t end = (!last || *last >= size) ? size - 1 : *last;
                    out.ranges.push_back({*first, end - *first + 1});
                }
            }
        }
        if (comma == std::string_view::npos) break;
        set.remove_prefix(comma + 1);
    }
    if (!any_range) {
        out.outcome = range_outcome::malformed;
        return out;
    }
    out.outcome = out.ranges.empty() ? range_outcome::unsatisfiable : range_outcome::ranges;
    return out;
}

std::string content_range(const byte_range& r, std::uint64_t size) {
    return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
           std::to_string(size);
}

std::string random_boundary() {
    thread_local std::mt19937_64 gen = [] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }();
    std::string out;
    for (int i = 0; i < 2; ++i) base::append_hex(out, gen(), 16);
    return out;
}

std::string sniff_file(int fd) {
    char buf[sniff_length];
    std::size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = ::pread(fd, buf + got, sizeof buf - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return std::string(sniff_content_type(std::string_view(buf, got)));
}

// The file's type: the caller's when the header map already names one, else by extension, else
// sniffed from its first bytes; set in the header map either way.
std::string content_type_of(header_map& h, const opened& file, std::string_view name) {
    if (const std::string* given = h.get("Content-Type")) return *given;
    std::string type = type_by_extension(file_extension(name));
    if (type.empty()) type = sniff_file(file.fd.get());
    h.set("Content-Type", type);
    return type;
}

// Two or more ranges: one multipart/byteranges body whose parts each carry their Content-Range and
// the file's type, with the whole length announced up front.
void serve_multipart(response_writer& w, const opened& file, const std::vector<byte_range>& ranges,
                     const std::string& type, bool send_body) {
    const std::uint64_t size = static_cast<std::uint64_t>(file.st.st_size);
    const std::string boundary = random_boundary();
    std::vector<std::string> part_heads;
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        std::string head = i == 0 ? "--" : "\r\n--";
        head += boundary;
        head += "\r\nContent-Range: " + content_range(ranges[i], size);
        head += "\r\nContent-Type: " + type + "\r\n\r\n";
        length += head.size() + ranges[i].length;
        part_heads.push_back(std::move(head));
    }
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    length += tail.size();

    header_map& h = w.header();
    h.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    h.set("Content-Length", std::to_string(length));
    w.write_header(206);
    if (!send_body) return;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (!w.write(part_heads[i])) return;
        if (!w.write_file(file.fd.get(), ranges[i].start, ranges[i].length)) return;
    }
    (void)w.write(tail);
}

// Answers a Range header on a file that is not empty: 206 with one range or a multipart body, or
// 416. Gives false when the header is to be ignored and the whole file goes out instead.
bool serve_ranges(response_writer& w, const opened& file, std::string_view range_header, const std::string& type,
                  bool send_body) {
    header_map& h = w.header();
    const std::uint64_t size = static_cast<std::uint64_t>(file.st.st_size);
    const parsed_ranges pr = parse_range(range_header, size);
    switch (pr.outcome) {
        case range_outcome::ignore:
            return false;
        case range_outcome::malformed:
            h.set("Content-Range", "bytes */" + std::to_string(size));
            error_reply(w, 416, "invalid range\n");
            return true;
        case range_outcome::unsatisfiable:
            h.set("Content-Range", "bytes */" + std::to_string(size));
            error_reply(w, 416, "invalid range: failed to overlap\n");
            return true;
        case range_outcome::ranges:
            break;
    }
    // Asking for more than the whole, by overlaps or repeats, gets the whole once: a cheap defence
    // against a small request that would make us send a file many times over.
    std::uint64_t total = 0;
    for (const auto& r : pr.ranges) total += r.length;
    if (total > size) return false;
    if (pr.ranges.size() > 1) {
        serve_multipart(w, file, pr.ranges, type, send_body);
        return true;
    }
    const byte_range& r = pr.ranges.front();
    h.set("Content-Range", content_range(r, size));
    h.set("Content-Length", std::to_string(r.length));
    w.write_header(206);
    // a file that shrank meanwhile cuts the reply short, which the server answers by closing
    if (send_body) (void)w.write_file(file.fd.get(), r.start, r.length);
    return true;
}

void serve_file(const request& req, response_writer& w, const opened& file, std::string_view name) {
    header_map& h = w.header();
    const auto mtime = modification_time(file.st);
    const std::uint64_t size = static_cast<std::uint64_t>(file.st.st_size);
    if (mtime) h.set("Last-Modified", format_http_date(*mtime));

    switch (check_preconditions(req, mtime)) {
        case precondition::failed:
            w.write_header(412);
            return;
        case precondition::not_modified:
            not_modified(w);
            return;
        case precondition::pass:
            break;
    }

    const std::string type = content_type_of(h, file, name);
    h.set("Accept-Ranges", "bytes");
    const bool send_body = req.method != "HEAD";
    // A range over an empty file can never be met; the whole (empty) file answers instead.
    const std::string* range_header = req.headers.get("Range");
    if (range_header && size > 0 && if_range_allows(req, mtime) && serve_ranges(w, file, *range_header, type, send_body))
        return;

    h.set("Content-Length", std::to_string(size));
    w.write_header(200);
    if (send_body) (void)w.write_file(file.fd.get(), 0, size);
}

// Listings are off: a directory without index.html shows an empty one, under the caller's status.
void serve_empty_listing(const request& req, response_writer& w, const opened& dir) {
    const auto mtime = modification_time(dir.st);
    if (mtime && is_get_or_head(req)) {
        auto ims = header_date(req, "If-Modified-Since");
        if (ims && *mtime <= *ims && !req.headers.contains("If-None-Match")) {
            not_modified(w);
            return;
        }
    }
    header_map& h = w.header();
    if (mtime) h.set("Last-Modified", format_http_date(*mtime));
    h.set("Content-Type", "text/html; charset=utf-8");
    // Written even for HEAD: the server drops the bytes but counts them for Content-Length.
    if (!w.write("<pre>\n")) return;
    (void)w.write("</pre>\n");
}

}  // namespace

file_server::file_server(std::filesystem::path root) : root_(std::move(root)) {}

file_server::opened_path file_server::open(std::string_view path) const {
    std::string rooted = "/";
    rooted.append(path);
    return open_path(root_, clean_path(rooted));
}

void file_server::serve(const request& req, std::string_view path, response_writer& w) const {
    serve(req, path, w, opened_path{});  // nothing opened: serve opens it
}

void file_server::serve(const request& req, std::string_view path, response_writer& w, opened_path file) const {
    std::string rooted;
    if (!path.starts_with('/')) rooted.push_back('/');
    rooted.append(path);

    // Before any look at the disk: the directory's own URL is the one to use.
    if (rooted.ends_with("/index.html")) {
        redirect(req, w, "./");
        return;
    }

    std::string cleaned = clean_path(rooted);
    if (!file.fd || file.name != cleaned) file = open_path(root_, std::move(cleaned));
    if (file.error != 0) {
        open_error_reply(w, file.error);
        return;
    }
    const std::string& name = file.name;

    if (S_ISDIR(file.st.st_mode)) {
        // Relative links inside the page resolve against its URL, so a directory is only ever
        // answered at the URL that ends in a slash.
        if (!path.ends_with('/')) {
            redirect(req, w, path.empty() ? std::string("./") : escape_segment(last_segment(path)) + "/");
            return;
        }
        const std::string index_name = name == "/" ? std::string("/index.html") : name + "/index.html";
        const opened index = open_path(root_, index_name);
        if (index.error == 0 && S_ISREG(index.st.st_mode)) {
            serve_file(req, w, index, index_name);
            return;
        }
        serve_empty_listing(req, w, file);
        return;
    }

    // Only plain files have a length to announce; a FIFO or device inside the root is not served.
    if (!S_ISREG(file.st.st_mode)) {
        open_error_reply(w, ENOENT);
        return;
    }
    if (path.ends_with('/')) {
        redirect(req, w, "../" + escape_segment(last_segment(name)));
        return;
    }
    serve_file(req, w, file, name);
}

}  // namespace tally::http
