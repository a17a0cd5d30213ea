#pragma once
// What the handlers work on, for the life of the process: the store handle, and with sessions on
// (TALLY_SESSIONS=on) what the sessions' checks share. The start-up makes them once, before the
// route table, and never destroys them.

#include "accounts/device_store.hpp"
#include "accounts/login_throttle.hpp"
#include "accounts/session_store.hpp"
#include "store/db_handle.hpp"

namespace tally {

struct session_services {
    explicit session_services(store::db_handle& db) : sessions(db), devices(db) {}
    accounts::session_store sessions;
    accounts::device_store devices;
    accounts::login_throttle throttle;
};

struct services {
    store::db_handle& db;
    // nothing: the open service, which checks nothing of sessions
    session_services* sessions = nullptr;
};

}  // namespace tally
