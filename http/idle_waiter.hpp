#pragma once
// Where connections wait for their next request without a thread: one thread of the process watches
// all of them (epoll) and hands each on as soon as it can be read, so that an idle connection costs its
// socket and a few hundred bytes rather than a thread's stack and buffers.
//
// The same thread hands the allocator's free memory back to the system once many connections, or the
// threads that served a burst of them, have ended: a second after the `trim_after`th end since it last
// did.

#include <atomic>
#include <cstddef>

namespace tally::http {

class idle_waiter {
public:
    // What waits: told once, on the waiter's thread, when its descriptor can be read, has ended or
    // failed. It should be quick (the next waiting connection waits for it): hand the connection to
    // a thread, or close it.
    class waiting {
    public:
        virtual void ready() = 0;

    protected:
        ~waiting() = default;
    };

    // The process's waiter, started on first use and never stopped.
    static idle_waiter& instance();

    // Watches `fd` until it can be read, then calls w.ready() once. Gives 0, or the error number when
    // it cannot be watched (the caller keeps the connection then). After a success the caller must not
    // touch `w` again: ready() may already be running. Requires: `fd` is not watched, and `fd` and `w`
    // stay valid until ready() is called.
    int watch(int fd, waiting& w);
    // Stops watching `fd`: ready() calls it before anything else, so that the next watch adds it anew.
    // (A watch added anew, rather than re-armed, is one that ThreadSanitizer sees order the two
    // threads that hand the connection over.)
    void unwatch(int fd);

    static constexpr std::size_t trim_after = 256;
    // Notes that a connection, or a thread that served connections, ended. Thread-safe, and cheap but
    // for one call in `trim_after`.
    void note_ended();

private:
    idle_waiter();
    void run();

    int epoll_fd_ = -1;
    int wake_fd_ = -1;  // an eventfd in the watch: the trim is due soon
    std::atomic<std::size_t> ended_{0};
};

}  // namespace tally::http
