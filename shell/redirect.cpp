#include "shell/redirect.hpp"

#include "http/path_clean.hpp"

#include <optional>
#include <vector>

namespace tally::shell {
namespace {

bool is_prefix_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-';
}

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
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '_': case '.': case '~':
        case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
            return true;
        default:
            return false;
    }
}

std::string escape_path(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        if (path_char_stays(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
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
    r.target_url = escape_path(r.target);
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
    if (get) reply.write("<a href=\"" + html_escape(location) + "\">Moved Permanently</a>.\n\n");
}

}  // namespace tally::shell
