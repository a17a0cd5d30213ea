#pragma once
// What the handlers work on, for the life of the process: the store handle, what they keep while the
// file is unchanged (the listings' replies, the logins' rows), and with sessions on
// (TALLY_SESSIONS=on) what the sessions' checks share and the streams of changes. The start-up makes
// them once, before the
// route table, and never destroys them.

#include "accounts/idempotency_keys.hpp"
#include "accounts/device_store.hpp"
#include "accounts/login_throttle.hpp"
#include "accounts/remembered.hpp"
#include "accounts/session_store.hpp"
#include "main/change_streams.hpp"
#include "main/kept_reply.hpp"
#include "main/records.hpp"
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

// The first user of each name that logged in, as login read it from `users`.
using remembered_logins = accounts::remembered<loginOutput>;

// What the handlers keep between requests, each while the file is at the version it was read at.
struct kept_state {
    // a history of some 80,000 completions; a longer one is read for every request
    static constexpr std::size_t listing_bound = 8 * 1024 * 1024;
    kept_reply tasks{listing_bound};
    kept_reply history{listing_bound};
    remembered_logins logins;
};

struct services {
    store::db_handle& db;
    kept_state& kept;
    // nothing: the open service, which checks nothing of sessions
    session_services* sessions = nullptr;
};

}  // namespace tally
