#pragma once
// What the handlers work on, for the life of the process: the store handle, and with sessions on
// (TALLY_SESSIONS=on) what the sessions' checks share and the streams of changes. The start-up makes them once, before the
// route table, and never destroys them.

#include "accounts/idempotency_keys.hpp"
#include "accounts/device_store.hpp"
#include "accounts/login_throttle.hpp"
#include "accounts/session_store.hpp"
#include "main/change_streams.hpp"
#include "store/db_handle.hpp"

namespace tally {

struct session_services {
    explicit session_services(store::db_handle& db) : sessions(db), devices(db), keys(sessions), streams(db, sessions) {}
    accounts::session_store sessions;
    accounts::device_store devices;
    accounts::idempotency_keys keys;  // on the sessions above
    accounts::login_throttle throttle;
    change_streams streams;  // GET /events; the change watcher's listener
};

struct services {
    store::db_handle& db;
    // nothing: the open service, which checks nothing of sessions
    session_services* sessions = nullptr;
};

}  // namespace tally
