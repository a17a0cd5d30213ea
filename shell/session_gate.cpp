/*
 * Builds the handler that admits a request by storing the found session's user in its context and
 * returning, or else ends in the refusal that other handlers can call too. An optional predicate,
 * such as the path matcher here, is asked first and can exempt a request before its cookie is
 * read.
 */
#include "shell/session_gate.hpp"

#include <algorithm>
#include <utility>

#include "http/path_clean.hpp"
#include "shell/refusal.hpp"
#include "shell/session_cookie.hpp"

namespace tally::shell {

void refuse_without_session(context& c) {
    c.writer().header().set("Cache-Control", "no-store");
    if (session_cookie(c.request())) drop_session_cookie(c);
    refuse(c, 401, "no-session", "Log in first: this request needs a session.");
}

handler make_session_gate(find_session find, needs_session applies) {
    return [find = std::move(find), applies = std::move(applies)](context& c) {
        if (applies && !applies(c)) return;
        const std::optional<std::string_view> token = session_cookie(c.request());
        if (token) {
            if (std::optional<live_session> found = find(*token)) {
                c.writer().header().set("Cache-Control", "no-store");
                // The token stays the same; only its Max-Age is new.
                if (found->renewed_max_age) set_session_cookie(c, *token, *found->renewed_max_age);
                c.set_user(std::move(found->user));
                return;
            }
        }
        refuse_without_session(c);
    };
}

needs_session files_named(std::vector<std::string> names) {
    return [names = std::move(names)](const context& c) {
        // Only the request's path is cleaned, so an entry in `names` must already be in cleaned
        // form to match.
        return std::ranges::find(names, http::clean_path(c.filepath())) != names.end();
    };
}

}  // namespace tally::shell
