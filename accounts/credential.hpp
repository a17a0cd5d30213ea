#pragma once
// What a request presents to be let in as a user. The session gate (shell/session_gate) is the one
// reader of credentials from a request, and accounts/ the one place that looks them up: a session
// cookie's token in the table `sessions` (session_store), an API token, sent by a script as
// `Authorization: Bearer`, in the table `api_tokens` (api_tokens.hpp).

#include <string>

namespace tally::accounts {

struct credential {
    enum class kind { session_cookie, api_token };
    kind of = kind::session_cookie;
    std::string token;  // as the request sent it

    bool is_api_token() const { return of == kind::api_token; }
};

}  // namespace tally::accounts
