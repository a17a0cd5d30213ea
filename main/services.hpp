#pragma once
// What the handlers work on, for the life of the process: the store handle, the listings' kept
// replies, and with sessions on (TALLY_SESSIONS=on) what the sessions' checks share. The start-up
// makes them once, before the route table, and never destroys them.

#include "accounts/login_throttle.hpp"
#include "accounts/session_store.hpp"
#include "main/kept_reply.hpp"
#include "store/db_handle.hpp"

namespace tally {

struct session_services {
    explicit session_services(store::db_handle& db) : sessions(db) {}
    accounts::session_store sessions;
    accounts::login_throttle throttle;
};

struct services {
    store::db_handle& db;
    kept_listings& kept;
    // nothing: the open service, which checks nothing of sessions
    session_services* sessions = nullptr;
};

}  // namespace tally
