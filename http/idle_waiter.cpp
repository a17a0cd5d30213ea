#include "http/idle_waiter.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "base/free_memory.hpp"
#include "base/system_error.hpp"

namespace tally::http {

idle_waiter& idle_waiter::instance() {
    // never destroyed: connections may still wait while the process exits
    static idle_waiter* const waiter = new idle_waiter();
    return *waiter;
}

idle_waiter::idle_waiter() {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) throw std::runtime_error("epoll_create1: " + base::system_error_text(errno));
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) throw std::runtime_error("eventfd: " + base::system_error_text(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;  // no connection: the wake-up
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0)
        throw std::runtime_error("epoll_ctl: " + base::system_error_text(errno));
    std::thread([this] { run(); }).detach();
}

int idle_waiter::watch(int fd, waiting& w) {
    // one-shot: reported once, even if more comes before the connection is taken on
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = &w;
    return ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) == 0 ? 0 : errno;
}

void idle_waiter::unwatch(int fd) { (void)::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr); }

void idle_waiter::note_ended() {
    if (ended_.fetch_add(1, std::memory_order_relaxed) + 1 != trim_after) return;
    const std::uint64_t one = 1;
    // a full counter still wakes the waiter (a fortified build insists that the result be looked at)
    if (::write(wake_fd_, &one, sizeof one) < 0) return;
}

void idle_waiter::run() {
    using clock = std::chrono::steady_clock;
    // a second's delay, so that a burst of connections ending is trimmed after, not during
    constexpr auto trim_delay = std::chrono::seconds(1);
    bool trim_due = false;
    clock::time_point trim_at;
    epoll_event events[256];
    for (;;) {
        int timeout = -1;
        if (trim_due) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(trim_at - clock::now()).count();
            timeout = static_cast<int>(std::max<std::int64_t>(left, 0));
        }
        const int n = ::epoll_wait(epoll_fd_, events, 256, timeout);
        for (int i = 0; i < n; ++i) {
            if (auto* w = static_cast<waiting*>(events[i].data.ptr)) {
                w->ready();
                continue;
            }
            std::uint64_t count = 0;
            if (::read(wake_fd_, &count, sizeof count) < 0) count = 0;  // an empty counter: woken all the same
            if (!trim_due) trim_at = clock::now() + trim_delay;
            trim_due = true;
        }
        if (trim_due && clock::now() >= trim_at) {
            trim_due = false;
            ended_.store(0, std::memory_order_relaxed);
            base::return_free_memory();
        }
    }
}

}  // namespace tally::http
