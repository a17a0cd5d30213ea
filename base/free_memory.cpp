#include "base/free_memory.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace tally::base {
namespace {

// The thread that hands memory back a second after it was asked to.
class trimmer {
public:
    void request() {
        if (pending_.exchange(true, std::memory_order_acq_rel)) return;
        std::lock_guard lock(mutex_);
        if (!started_) {
            try {
                std::thread([this] { run(); }).detach();
                started_ = true;
            } catch (const std::system_error&) {
                // no thread to be had (the process is at its limit): hand it back now instead, and
                // try for the thread again at the next request
                pending_.store(false, std::memory_order_release);
                return_free_memory();
                return;
            }
        }
        wake_.notify_one();
    }

private:
    void run() {
        // a second's delay, so that a burst is trimmed after, not during
        constexpr auto delay = std::chrono::seconds(1);
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_.load(std::memory_order_acquire); });
            lock.unlock();
            std::this_thread::sleep_for(delay);
            // what is freed from here on asks again
            pending_.store(false, std::memory_order_release);
            return_free_memory();
            lock.lock();
        }
    }

    std::atomic<bool> pending_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool started_ = false;
};

}  // namespace

void return_free_memory() { (void)::malloc_trim(0); }

void return_free_memory_soon() {
    // never destroyed: a request may come while the process exits
    static trimmer* const t = new trimmer();
    t->request();
}

}  // namespace tally::base
