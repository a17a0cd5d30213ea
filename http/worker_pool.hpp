#pragma once
// The threads that serve connections. Each piece of work runs on a thread of its own: an idle one when
// there is one, else a new one, with no bound on how many run at once. A thread whose work is done
// waits for the next piece, up to `max_idle` of them; the others end. So a burst's end does not make
// thousands of threads end at once, nor the next connection wait for a new one, and a thread that has
// waited a while gives back the stack pages its work touched.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tally::http {

class worker_pool {
public:
    // Threads get stacks of `stack_size` bytes. `thread_ended`, when given, is called on each thread that
    // ends, as its last act: what it allocated is free by then, and may be worth handing back.
    worker_pool(std::size_t max_idle, std::size_t stack_size, std::function<void()> thread_ended = {})
        : max_idle_(max_idle), stack_size_(stack_size), thread_ended_(std::move(thread_ended)) {}
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;
    // Requires: no thread of the pool is left (for tests: make a pool that outlives its work).
    ~worker_pool() = default;

    // Hands `work` to an idle thread, or to a new one. Gives 0, or the error number when no thread could
    // be made (the work is then dropped). Thread-safe.
    int run(std::function<void()> work);

    std::size_t idle() const;  // threads waiting for work

private:
    struct worker;
    static void* thread_main(void* arg);
    // After `w`'s work: waits for the next piece (true), or gives up its place when enough wait already.
    bool wait_for_work(worker& w);

    const std::size_t max_idle_;
    const std::size_t stack_size_;
    const std::function<void()> thread_ended_;
    mutable std::mutex mutex_;     // guards idle_ and each idle worker's work
    std::vector<worker*> idle_;    // the last one to finish is the first to be given work
};

}  // namespace tally::http
