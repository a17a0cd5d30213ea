#pragma once
// The streams of changes, with sessions on (GET /events): a server-sent event stream for each open
// page of a logged-in user, with an event for every change to the ledger, whoever made it
// (store/data_changes.hpp: noted by the handlers, other processes' commits found by the writer). On
// the wire, as the README's "What changed" gives it:
//   id: <epoch>-<sequence>\nevent: hello\ndata: {}\n\n                        first, at the last change
//   id: <epoch>-<sequence>\nevent: change\ndata: {"tables": ["history"]}\n\n  each change (or several)
//   : keep-alive\n\n                                                         25 s after the last bytes
// The epoch is 16 hex digits, new with each start; the sequence is data_changes' numbering. A
// Last-Event-ID behind the last change is answered, after the hello, with one change naming what
// changed since, or all four tables when that cannot be told (another epoch, older than what is
// remembered, not an id of ours).
//
// The streams wait without a thread (http::event_hub), filed under their user's uid and their
// session's digest: at most 16 a user, the oldest closing for a new one. A stream closes when its
// session ends: at once for a logout here (session_ended), and for every other way at the next check
// of the sessions with streams, which follows each commit of another process (tally-admin
// set-password, end-sessions, remove-user, restore) and each login here (sessions_changed), within
// a quarter of a second, and comes every 10 s besides (expiry).
//
// Thread-safe. changed() is the change watcher's listener (store/change_watcher.hpp) and runs on its
// thread; the rest on the requests' threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "accounts/session_store.hpp"
#include "http/event_hub.hpp"
#include "shell/context.hpp"
#include "store/db_handle.hpp"

namespace tally {

class change_streams {
public:
    static constexpr std::chrono::seconds keep_alive_every{25};
    static constexpr std::chrono::seconds sessions_checked_every{10};
    static constexpr std::size_t streams_per_user = 16;

    // Requires: `db` and `sessions` outlive the streams. Requires: sodium_init() has succeeded.
    change_streams(store::db_handle& db, accounts::session_store& sessions);
    change_streams(const change_streams&) = delete;
    change_streams& operator=(const change_streams&) = delete;

    // Answers `c` (a GET /events that the session gate let through) with a stream of changes.
    void open(shell::context& c);

    // The session with `digest` of user `uid` has ended here: its streams close.
    void session_ended(std::int64_t uid, const std::string& digest);
    // Sessions may have ended here (a login ends the one its browser came with, and the user's oldest
    // past 16): the sessions with streams are checked at the watcher's next call, not 10 s later.
    void sessions_changed() { check_due_ = true; }

    // The change watcher's listener: `last` is the last change, `tables` what changed since the call
    // before (0 for none).
    void changed(std::uint64_t last, unsigned tables);

    std::size_t open_streams() const { return hub_.open_streams(); }

    // The texts of the wire, for the tests.
    static std::string hello_event(std::string_view epoch, std::uint64_t last);
    static std::string change_event(std::string_view epoch, std::uint64_t last, unsigned tables);
    // The sequence that `last_event_id` names, when it is an id of `epoch`.
    static std::optional<std::uint64_t> sequence_of(std::string_view last_event_id, std::string_view epoch);

private:
    // Closes the streams of sessions that are no longer live.
    void check_sessions();

    store::db_handle& db_;
    accounts::session_store& sessions_;
    const std::string epoch_;
    http::event_hub hub_;

    // held while a stream opens (its hello and catch-up pushed) and while a change goes out, so that
    // every stream has its events in order: a change is never pushed before the hello that precedes it
    std::mutex order_;
    std::mutex watched_mutex_;                  // guards what follows
    std::map<std::string, std::int64_t> watched_;  // sessions with streams: digest -> uid
    std::chrono::steady_clock::time_point next_check_{};  // the watcher's thread's alone
    std::atomic<bool> check_due_{false};
};

}  // namespace tally
