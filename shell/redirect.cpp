#include "shell/redirect.hpp"

#include <optional>
#include <vector>

#include "base/ascii.hpp"
#include "base/html_escape.hpp"
#include "base/percent_encode.hpp"
#include "http/path_clean.hpp"

namespace tally::shell {
namespace {

bool is_prefix_char(char c) { return base::is_alnum(c) || c == '/' || c == '-'; }

// X-Forwarded-Prefix reaches the Location header, so it keeps only letters, digits, "/" and "-", and
// no run of slashes that could make it a network-path reference.
std::optional<std::string> safe_prefix(std::string_view raw) {
    std::string cleaned = http::clean_lexical(raw);
    if (cleaned == ".") return std::nullopt;
    std::string kept;
    for (char c : cleaned)
        if (is_prefix_char(c)) kept += c;
    std::string out;
    for (char c : kept) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    return out;
}

// Characters a path may carry as they are; everything else is percent-encoded, so that no decoded
// byte (a CR, a LF, a blank, a quote) reaches the Location header raw.
bool path_char_stays(unsigned char c) {
    if (base::is_alnum(static_cast<char>(c))) return true;
    switch (c) {
        case '-': case '_': case '.': case '~':
        case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
            return true;
        default:
            return false;
    }
}

// The Location value: the URL's path cleaned with its trailing slash and query kept.
std::string location_of(std::string_view url) {
    std::string_view query;
    if (auto q = url.find('?'); q != std::string_view::npos) {
        query = url.substr(q);
        url = url.substr(0, q);
    }
    bool trailing = !url.empty() && url.back() == '/';
    std::string out = http::clean_lexical(url);
    if (trailing && out.back() != '/') out += '/';
    out += query;
    return out;
}

}  // namespace

trailing_slash_redirect plan_trailing_slash_redirect(const http::request& req) {
    std::string path = req.path;
    if (const std::string* prefix = req.headers.get("X-Forwarded-Prefix")) {
        if (auto safe = safe_prefix(*prefix)) path = *safe + "/" + path;
    }
    trailing_slash_redirect r;
    if (path.size() > 1 && path.back() == '/') r.target = path.substr(0, path.size() - 1);
    else r.target = path + "/";
    r.target_url = base::percent_encode(r.target, path_char_stays);
    if (!req.raw_query.empty()) r.target_url += "?" + req.raw_query;
    r.status = req.method == "GET" ? 301 : 307;
    return r;
}

void write_redirect(const http::request& req, const trailing_slash_redirect& r, http::response_writer& reply) {
    std::string location = location_of(r.target_url);
    reply.header().set("Location", location);
    bool get = req.method == "GET";
    if (get || req.method == "HEAD") reply.header().set("Content-Type", "text/html; charset=utf-8");
    reply.write_header(r.status);
    if (get) reply.write("<a href=\"" + base::escape_html(location) + "\">Moved Permanently</a>.\n\n");
}

}  // namespace tally::shell
