/*
 * Answers a request with a JSON error object, then aborts its chain.
 */
#include "shell/refusal.hpp"

#include "shell/json_reply.hpp"

namespace tally::shell {

void refuse(context& c, int status, std::string_view error, std::string_view message) {
    json_reply(c, status, refusal{std::string(error), std::string(message)});
    c.abort();
}

}  // namespace tally::shell
