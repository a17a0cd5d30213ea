#include "http/worker_pool.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

namespace tally::http {
namespace {

// How long a thread waits for work before it gives back its stack's pages.
constexpr auto keep_stack_for = std::chrono::seconds(1);

// Drops the pages of the calling thread's stack below the running frame: they hold nothing that is
// still needed, and are made anew (zeroed) when the stack grows there again.
void give_back_stack_pages() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    std::size_t size = 0;
    const int got = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (got != 0) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto bottom = reinterpret_cast<std::uintptr_t>(low);
    char here = 0;
    // a page of room below this frame for the calls still to come before the wait
    const std::uintptr_t below = (reinterpret_cast<std::uintptr_t>(&here) & ~(page - 1)) - page;
    if (below > bottom) ::madvise(low, below - bottom, MADV_DONTNEED);
}

}  // namespace

struct worker_pool::worker {
    worker_pool* pool = nullptr;
    std::function<void()> work;
    std::condition_variable wake;  // work was given
};

int worker_pool::run(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            worker* w = idle_.back();
            idle_.pop_back();
            w->work = std::move(work);
            w->wake.notify_one();
            return 0;
        }
    }
    auto w = std::make_unique<worker>();
    w->pool = this;
    w->work = std::move(work);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size_);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, thread_main, w.get());
    pthread_attr_destroy(&attr);
    if (rc == 0) w.release();  // the thread owns it now
    return rc;
}

std::size_t worker_pool::idle() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void* worker_pool::thread_main(void* arg) {
    std::unique_ptr<worker> w(static_cast<worker*>(arg));
    do {
        std::function<void()> work = std::move(w->work);
        w->work = nullptr;
        work();
    } while (w->pool->wait_for_work(*w));
    worker_pool* pool = w->pool;
    w.reset();
    if (pool->thread_ended_) pool->thread_ended_();
    return nullptr;
}

bool worker_pool::wait_for_work(worker& w) {
    std::unique_lock lock(mutex_);
    if (idle_.size() >= max_idle_) return false;
    idle_.push_back(&w);
    if (!w.wake.wait_for(lock, keep_stack_for, [&] { return w.work != nullptr; })) {
        lock.unlock();
        give_back_stack_pages();
        lock.lock();
        w.wake.wait(lock, [&] { return w.work != nullptr; });
    }
    return true;
}

}  // namespace tally::http
