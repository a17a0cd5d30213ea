#include "http/idle_waiter.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

idle_waiter& idle_waiter::heads() {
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

int idle_waiter::watch(int fd, waiting& w, clock::time_point deadline) {
    // One-shot: reported once, even if more comes before the connection is taken on. A watch added
    // anew, rather than re-armed, is one that ThreadSanitizer sees order the two threads that hand the
    // connection over. The timers' lock is held over the addition, so that the waiter's thread can
    // neither report the descriptor nor expire the deadline before both are in place.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = &w;
    bool earlier = false;
    {
        std::lock_guard lock(timers_mutex_);
        w.fd_ = fd;
        if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return errno;
        if (deadline != no_deadline) {
            w.deadline_ = deadline;
            timers_.emplace(deadline, &w);
            earlier = deadline < wakes_at_;
        }
    }
    if (earlier) wake();
    return 0;
}

int idle_waiter::follow(int fd, waiting& w, bool want_write) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (want_write ? EPOLLOUT : 0u);
    ev.data.ptr = &w;
    std::lock_guard lock(timers_mutex_);
    w.fd_ = fd;
    w.followed_ = true;
    return ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) == 0 ? 0 : errno;
}

int idle_waiter::change(waiting& w, bool want_write) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (want_write ? EPOLLOUT : 0u);
    ev.data.ptr = &w;
    return ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, w.fd_, &ev) == 0 ? 0 : errno;
}

void idle_waiter::set_deadline(waiting& w, clock::time_point deadline) {
    bool earlier = false;
    {
        std::lock_guard lock(timers_mutex_);
        if (w.deadline_ != no_deadline) timers_.erase({w.deadline_, &w});
        w.deadline_ = deadline;
        if (deadline != no_deadline) {
            timers_.emplace(deadline, &w);
            earlier = deadline < wakes_at_;
        }
    }
    if (earlier) wake();
}

void idle_waiter::unfollow(waiting& w) { end_watch(w); }

void idle_waiter::end_watch(waiting& w) {
    {
        std::lock_guard lock(timers_mutex_);
        if (w.deadline_ != no_deadline) {
            timers_.erase({w.deadline_, &w});
            w.deadline_ = no_deadline;
        }
    }
    (void)::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, w.fd_, nullptr);
}

std::size_t idle_waiter::take_expired(clock::time_point now, waiting** out, std::size_t max,
                                      clock::time_point& next) {
    std::lock_guard lock(timers_mutex_);
    std::size_t n = 0;
    while (!timers_.empty() && timers_.begin()->first <= now && n < max) {
        waiting* w = timers_.begin()->second;
        timers_.erase(timers_.begin());
        w->deadline_ = no_deadline;
        out[n++] = w;
    }
    next = timers_.empty() ? no_deadline : timers_.begin()->first;
    wakes_at_ = next;
    return n;
}

std::size_t idle_waiter::deadlines() const {
    std::lock_guard lock(timers_mutex_);
    return timers_.size();
}

void idle_waiter::wake() {
    const std::uint64_t one = 1;
    // a full counter still wakes the waiter (a fortified build insists that the result be looked at)
    if (::write(wake_fd_, &one, sizeof one) < 0) return;
}

void idle_waiter::note_ended() {
    if (ended_.fetch_add(1, std::memory_order_relaxed) + 1 < trim_after) return;
    ended_.store(0, std::memory_order_relaxed);
    base::return_free_memory_soon();
}

void idle_waiter::run() {
    clock::time_point next_deadline = no_deadline;
    epoll_event events[256];
    waiting* expired[256];
    for (;;) {
        int timeout = -1;
        if (next_deadline != no_deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_deadline - clock::now()).count();
            timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
        }
        const int n = ::epoll_wait(epoll_fd_, events, 256, timeout);
        for (int i = 0; i < n; ++i) {
            if (auto* w = static_cast<waiting*>(events[i].data.ptr)) {
                w->events_ = events[i].events;
                if (!w->followed_) end_watch(*w);
                w->ready();
                continue;
            }
            std::uint64_t count = 0;
            if (::read(wake_fd_, &count, sizeof count) < 0) count = 0;  // an empty counter: woken all the same
        }
        // Deadlines after the readiness reports: a connection reported in this round has left the
        // timers already, so none is told both.
        for (;;) {
            const std::size_t due = take_expired(clock::now(), expired, 256, next_deadline);
            for (std::size_t i = 0; i < due; ++i) {
                if (!expired[i]->followed_) (void)::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, expired[i]->fd_, nullptr);
                expired[i]->expired();
            }
            if (due < 256) break;
        }
    }
}

}  // namespace tally::http
