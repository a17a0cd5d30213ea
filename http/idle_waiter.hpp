#pragma once
// Where connections wait for their next request without a thread: one thread of the process watches
// all of them (epoll) and hands each on as soon as it can be read, so that an idle connection costs its
// socket and a few hundred bytes rather than a thread's stack and buffers.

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

    // Watches `fd` until it can be read, then calls w.ready() once. `watched` tells whether `fd` has
    // been watched before (and sets it). Gives 0, or the error number when it cannot be watched (the
    // caller keeps the connection then). After a success the caller must not touch `w` again: ready()
    // may already be running. Requires: `fd` and `w` stay valid until ready() is called.
    int watch(int fd, waiting& w, bool& watched);

private:
    idle_waiter();
    void run();

    int epoll_fd_ = -1;
};

}  // namespace tally::http
