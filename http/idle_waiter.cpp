#include "http/idle_waiter.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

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
    std::thread([this] { run(); }).detach();
}

int idle_waiter::watch(int fd, waiting& w, bool& watched) {
    // one-shot: the descriptor is reported once, and watched again only when it is parked again
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = &w;
    const bool again = watched;
    // set first: once watched, the connection may be ready, taken and parked again on other threads
    watched = true;
    if (::epoll_ctl(epoll_fd_, again ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) == 0) return 0;
    watched = again;
    return errno;
}

void idle_waiter::run() {
    epoll_event events[256];
    for (;;) {
        const int n = ::epoll_wait(epoll_fd_, events, 256, -1);
        for (int i = 0; i < n; ++i) static_cast<waiting*>(events[i].data.ptr)->ready();
    }
}

}  // namespace tally::http
