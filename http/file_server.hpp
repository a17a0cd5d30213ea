#pragma once
// Static files from one directory, for GET and HEAD: slash redirects, index.html for directories, an
// always-empty directory listing, content types by extension or by sniffing, Last-Modified with the
// date conditionals of RFC 9110 §13, and byte ranges (RFC 9110 §14). No ETag is ever sent, so entity-tag
// conditionals can only match "*".
//
// No request reaches a file outside the root: every path is cleaned lexically ("." and "..", repeated
// slashes) as a rooted path before it is joined to the root. Symlinks inside the root are followed as
// the OS follows them. Files are read at each request and never cached.
//
// Thread-safe: a file_server holds only its root, and any number of threads may serve at once.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tally::http {

class file_server {
public:
    // `root` is used as given (a relative root is resolved against the working directory at each
    // request); it is not checked here: a missing root simply serves 404s.
    explicit file_server(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }

    // A path inside the root as open() found it, held open for one request, so that a mount's
    // existence test and the reply read the same file. Move-only; the descriptor closes with it.
    struct opened_path {
        std::string name;  // the cleaned, rooted path ("/app.js")
        base::unique_fd fd;
        struct stat st {};
        int error = 0;  // errno of the failed open or stat; 0 when fd is open
        bool ok() const { return error == 0; }
    };

    // Cleans "/" + path, joins it to the root and opens it for reading (a FIFO without waiting for
    // a writer). A directory counts when it can be opened. A path holding a NUL byte never opens.
    opened_path open(std::string_view path) const;

    // The existence test of a mount: whether open(filepath) succeeds.
    bool can_open(std::string_view filepath) const { return open(filepath).ok(); }

    // Answers `req` with the file at `path` inside the root. `path` is the request's decoded path with
    // the mount prefix stripped ("/app.js", "/", or ""); the method, the conditional and range headers
    // and raw_query (kept in redirects) come from `req`.
    //
    // The reply, written through `w`:
    // - a request path ending in "/index.html": 301 to "./";
    // - a directory asked without a trailing slash: 301 to its last segment + "/"; a file asked with
    //   one: 301 to "../" + its last segment (queries kept, Location only, no body);
    // - a path that cannot be opened: 404, 403 (no permission) or 500, each with a short text body;
    // - a directory: its index.html as a plain file, else an empty listing ("<pre>\n</pre>\n", text/html)
    //   written without a status of its own, so the status already pending in `w` goes out;
    // - a file: 200 (or 206 for ranges, 304 and 412 for conditionals, 416 for a range that cannot be
    //   met) with Content-Type (the caller's if one is already in the header map, else by extension,
    //   else sniffed from the first 512 bytes), Last-Modified, Accept-Ranges and Content-Length. The body
    //   goes through w.write_file(); a HEAD request gets the same head and no body bytes.
    // A write that fails (the peer went away) stops the body there; nothing is reported, as the caller
    // learns of it from its own writer.
    void serve(const request& req, std::string_view path, response_writer& w) const;

    // serve() with the path opened already by open(path), which it then does not open again (a path
    // that cleans to another name is opened afresh).
    void serve(const request& req, std::string_view path, response_writer& w, opened_path file) const;

private:
    std::filesystem::path root_;
};

}  // namespace tally::http
