#pragma once
// What a request presents to be let in as a user. The session gate (shell/session_gate) is the one
// reader of credentials from a request, and accounts/ the one place that looks them up. Today there
// is one kind, the session cookie's token; a token for scripts, sent as `Authorization: Bearer`,
// would join as a kind of its own, looked up in a table of its own.

#include <string>

namespace tally::accounts {

struct credential {
    enum class kind { session_cookie };
    kind of = kind::session_cookie;
    std::string token;  // as the request sent it
};

}  // namespace tally::accounts
