/*
 * Takes a target apart by trying its forms in turn: a leading slash, a lone star, CONNECT's
 * authority, then an absolute target. The first and the last share one split, which decodes the
 * path and keeps the query as received. A bad escape or host byte makes the whole parse give
 * nothing, so a partly filled result never gets out.
 */
#include "http/request_target.hpp"

#include "base/ascii.hpp"
#include "base/hex.hpp"

namespace tally::http {
namespace {

// Splits "path?query" at the first "?" and decodes the path.
bool split_path(std::string_view rest, request_target& out) {
    // The split comes before decoding, so an escaped question mark stays in the path: "/a%3Fb?x=1"
    // gives path "/a?b" and raw_query "x=1".
    std::size_t q = rest.find('?');
    std::string_view raw_path = rest.substr(0, q);
    if (q != std::string_view::npos) out.raw_query = rest.substr(q + 1);
    out.raw_path = raw_path;
    return percent_decode(raw_path, out.path);
}

}  // namespace

bool percent_decode(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        // Both digits must lie inside the input: "%4" has size 2, so 0 + 2 >= 2 rejects it before
        // in[2] is read.
        if (i + 2 >= in.size()) return false;
        int hi = base::hex_value(in[i + 1]);
        int lo = base::hex_value(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// An empty host passes, so the CONNECT branch tests for emptiness itself.
bool is_valid_host(std::string_view host) {
    for (char c : host) {
        if (base::is_alnum(c)) continue;
        switch (c) {
            case '!': case '$': case '%': case '&': case '\'': case '(': case ')': case '*': case '+':
            case ',': case '-': case '.': case ':': case ';': case '=': case '@': case '[': case ']':
            case '_': case '~':
                continue;
            default:
                return false;
        }
    }
    return true;
}

std::optional<request_target> parse_request_target(std::string_view method, std::string_view target) {
    request_target out;
    if (target.starts_with('/')) {
        if (!split_path(target, out)) return std::nullopt;
        return out;
    }
    if (target == "*") {
        if (method != "OPTIONS") return std::nullopt;
        out.path = out.raw_path = "*";
        return out;
    }
    if (method == "CONNECT") {
        if (target.empty() || !is_valid_host(target)) return std::nullopt;
        out.authority = target;
        return out;
    }
    // absolute form: scheme "://" authority [path] ["?" query]
    std::size_t colon = target.find("://");
    // A match at 0 would leave the scheme empty, and scheme[0] below needs a character.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view scheme = target.substr(0, colon);
    if (!base::is_alpha(scheme[0])) return std::nullopt;
    for (char c : scheme) {
        if (!base::is_alnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    std::string_view rest = target.substr(colon + 3);
    std::size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    if (!is_valid_host(authority)) return std::nullopt;
    out.authority = authority;
    // substr(npos) would throw, so a target that ends with its authority gets an empty rest.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (!split_path(rest, out)) return std::nullopt;
    // an absolute target without a path asks for the root
    if (out.raw_path.empty()) out.path = out.raw_path = "/";
    return out;
}

}  // namespace tally::http
