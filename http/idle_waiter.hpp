#pragma once
// Where connections wait without a thread: one thread of the process watches all of them (epoll) and
// hands each on as soon as it can be read, so that a connection that waits (for its next request, for
// the rest of a head that trickles in, for its body) costs its socket and a few hundred bytes rather
// than a thread's stack and buffers. Each wait has a deadline, and the same thread tells a connection
// when its deadline passed first.
//
// The allocator's free memory is handed back to the system (base::return_free_memory_soon) once many
// connections, or the threads that served a burst of them, have ended: a second after the
// `trim_after`th end since it last was.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace tally::http {

class idle_waiter {
public:
    using clock = std::chrono::steady_clock;
    static constexpr clock::time_point no_deadline = clock::time_point::max();

    // What waits. Each watch ends with exactly one call, on the waiter's thread: ready() when the
    // descriptor can be read, has ended or failed, or expired() when the deadline passed first. By
    // then the descriptor is no longer watched. Either should be quick (the next waiting connection
    // waits for it): read what is there, hand the connection to a thread, or close it.
    // A followed descriptor (follow()) is told ready() at each report and expired() at each deadline,
    // and stays followed until unfollow().
    class waiting {
    public:
        virtual void ready() = 0;
        virtual void expired() = 0;

    protected:
        ~waiting() = default;
        // What the last report said (EPOLLIN, EPOLLOUT, EPOLLRDHUP, EPOLLHUP, EPOLLERR), for ready().
        std::uint32_t reported() const { return events_; }

    private:
        friend class idle_waiter;
        int fd_ = -1;
        bool followed_ = false;
        std::uint32_t events_ = 0;
        clock::time_point deadline_ = no_deadline;  // in the waiter's timers while not no_deadline
    };

    // The process's waiter, started on first use and never stopped: for connections between their
    // requests and for event streams.
    static idle_waiter& instance();
    // A second one, for the heads (and small bodies) that connections wait for, so that a new
    // client's request is never queued behind thousands of idle connections that end at once, nor
    // idle ones behind thousands of heads that trickle in.
    static idle_waiter& heads();

    // Watches `fd` until it can be read or `deadline` passes, then tells `w` once. Gives 0, or the error
    // number when it cannot be watched (the caller keeps the connection then). After a success the
    // caller must not touch `w` again: ready() or expired() may already be running. Requires: `fd` is
    // not watched, and `fd` and `w` stay valid until `w` is told.
    int watch(int fd, waiting& w, clock::time_point deadline = no_deadline);

    // Follows `fd` until unfollow(): w.ready() at each report that it can be read, has ended or
    // failed, and (while `want_write`) that it can be written; reported() says which. Gives 0, or the
    // error number when it cannot be followed. Requires: `fd` is not watched, and `w` stays valid
    // until unfollow().
    int follow(int fd, waiting& w, bool want_write);
    // Whether a followed `w` is told that its descriptor can be written. Thread-safe.
    int change(waiting& w, bool want_write);
    // When a followed `w` is told expired() next (no_deadline: never); an earlier one wakes the
    // waiter. Thread-safe.
    void set_deadline(waiting& w, clock::time_point deadline);
    // Stops following `w`'s descriptor and drops its deadline. On the waiter's thread (from ready()
    // or expired()), or before the descriptor was ever reported.
    void unfollow(waiting& w);

    static constexpr std::size_t trim_after = 256;
    // Notes that a connection, or a thread that served connections, ended. Thread-safe, and cheap but
    // for one call in `trim_after`.
    void note_ended();

    // Watches that have a deadline now. For tests.
    std::size_t deadlines() const;

private:
    idle_waiter();
    void run();
    void wake();
    // Ends the watch of `w`: its deadline leaves the timers and its descriptor the epoll set.
    void end_watch(waiting& w);
    // The waits whose deadline has passed, taken out of the timers; and the next deadline after them.
    std::size_t take_expired(clock::time_point now, waiting** out, std::size_t max, clock::time_point& next);

    int epoll_fd_ = -1;
    int wake_fd_ = -1;  // an eventfd in the watch: an earlier deadline came
    std::atomic<std::size_t> ended_{0};

    mutable std::mutex timers_mutex_;  // guards timers_, each waiting's deadline_ and wakes_at_
    std::set<std::pair<clock::time_point, waiting*>> timers_;
    clock::time_point wakes_at_ = no_deadline;  // when the waiter's thread will look at the timers next
};

}  // namespace tally::http
