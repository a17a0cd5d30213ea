#include "main/handlers.hpp"
#include "main/records.hpp"
#include "shell/json_reply.hpp"
#include "shell/session_gate.hpp"

namespace tally {

void logout(shell::context& c, const services& s) {
    shell::end_session(c, s.sessions->sessions);
    c.set_status(204);
}

void session_user(shell::context& c, const services&) {
    const accounts::session_user& u = *c.user();
    shell::json_reply(c, 200, loginOutput{u.uid, u.name, std::string(), u.role});
}

}  // namespace tally
