#include "http/event_stream.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "base/metrics.hpp"

namespace tally::http {
namespace {

using clock = idle_waiter::clock;
constexpr std::size_t iov_batch = 64;
// What a peer may send on a stream in one report before the rest waits for the next: it should send
// nothing at all.
constexpr std::size_t drop_per_report = 64 * 1024;

}  // namespace

std::shared_ptr<event_stream> event_stream::make(options o) {
    return std::shared_ptr<event_stream>(new event_stream(std::move(o)));
}

event_stream::event_stream(options o)
    : options_(std::move(o)), comment_(std::make_shared<const std::string>(options_.comment)) {}

event_stream::~event_stream() = default;

bool event_stream::push(std::string_view text) {
    if (text.empty()) return !ended();
    return push(std::make_shared<const std::string>(text));
}

bool event_stream::push(bytes b) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    if (!b || b->empty()) return true;
    if (queued_ + b->size() > options_.queued_bytes) {
        end_locked();  // a reader this far behind is dropped: it reconnects, and catches up from its last id
        return false;
    }
    queued_ += b->size();
    queue_.push_back(segment{std::move(b), 0});
    if (live_ && !want_write_) flush_locked();
    return !ended_;
}

void event_stream::close() {
    std::lock_guard lock(mutex_);
    end_locked();
}

bool event_stream::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::size_t event_stream::queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

void event_stream::end_locked() {
    if (ended_) return;
    ended_ = true;
    queue_.clear();
    queued_ = 0;
    // the waiter sees the shut-down socket hang up, and finishes the stream there
    if (live_) (void)::shutdown(socket_.get(), SHUT_RDWR);
}

void event_stream::flush_locked() {
    while (!queue_.empty()) {
        iovec iov[iov_batch];
        std::size_t n = 0;
        for (std::size_t i = 0; i < queue_.size() && n < iov_batch; ++i, ++n) {
            const segment& s = queue_[i];
            iov[n] = iovec{const_cast<char*>(s.data->data() + s.offset), s.data->size() - s.offset};
        }
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = n;
        const ssize_t sent = ::sendmsg(socket_.get(), &m, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                end_locked();
                return;
            }
            if (!want_write_) {
                want_write_ = true;
                waiting_since_ = clock::now();
                if (idle_waiter::instance().change(*this, true) != 0) {
                    end_locked();
                    return;
                }
                idle_waiter::instance().set_deadline(*this, next_deadline_locked());
            }
            return;
        }
        last_write_ = waiting_since_ = clock::now();
        std::size_t left = static_cast<std::size_t>(sent);
        queued_ -= left;
        while (left > 0) {
            segment& s = queue_.front();
            const std::size_t rest = s.data->size() - s.offset;
            if (left < rest) {
                s.offset += left;
                break;
            }
            left -= rest;
            // a sent segment leaves at once: a reader that never quite catches up holds only what it lacks
            queue_.pop_front();
        }
    }
    if (want_write_) {
        want_write_ = false;
        if (idle_waiter::instance().change(*this, false) != 0) end_locked();
    }
}

clock::time_point event_stream::next_deadline_locked() const {
    clock::time_point next = last_write_ + options_.comment_every;
    if (want_write_) next = std::min(next, waiting_since_ + options_.stall);
    return next;
}

void event_stream::go_live(base::unique_fd socket) {
    {
        std::lock_guard lock(mutex_);
        if (!ended_ && socket) {
            socket_ = std::move(socket);
            last_write_ = waiting_since_ = clock::now();
            // the lock is held over the following, so that the waiter's first report waits for it
            if (idle_waiter::instance().follow(socket_.get(), *this, false) == 0) {
                live_ = true;
                base::metrics::event_streams_open.add();
                self_ = shared_from_this();
                idle_waiter::instance().set_deadline(*this, next_deadline_locked());
                flush_locked();
                return;
            }
            socket_.reset();
        }
        ended_ = true;
        queue_.clear();
        queued_ = 0;
    }
    finish();
}

void event_stream::ready() {
    const std::uint32_t events = reported();
    bool gone = false;
    {
        std::lock_guard lock(mutex_);
        if (!live_) return;
        if ((events & EPOLLOUT) && !ended_) flush_locked();
        gone = ended_ || (events & (EPOLLHUP | EPOLLERR));
        if (!gone && (events & (EPOLLIN | EPOLLRDHUP))) {
            // a stream's peer has nothing to say: what it sends is dropped, and its end is the stream's
            char scratch[4096];
            for (std::size_t dropped = 0; dropped < drop_per_report;) {
                const ssize_t n = ::recv(socket_.get(), scratch, sizeof scratch, MSG_DONTWAIT);
                if (n > 0) {
                    dropped += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) gone = true;
                break;
            }
        }
        if (gone) end_locked();
    }
    if (gone) finish();
}

void event_stream::expired() {
    bool gone = false;
    {
        std::lock_guard lock(mutex_);
        if (!live_) return;
        const clock::time_point now = clock::now();
        if (!ended_ && want_write_ && now - waiting_since_ >= options_.stall) end_locked();  // a peer that stopped reading
        if (!ended_ && !want_write_ && now - last_write_ >= options_.comment_every) {
            queue_.push_back(segment{comment_, 0});
            queued_ += comment_->size();
            flush_locked();
        }
        gone = ended_;
        if (!gone) idle_waiter::instance().set_deadline(*this, next_deadline_locked());
    }
    if (gone) finish();
}

void event_stream::finish() {
    std::shared_ptr<event_stream> keep;  // this may be the last hold on the stream: it goes last
    std::function<void(event_stream&)> told;
    {
        std::lock_guard lock(mutex_);
        if (live_) {
            idle_waiter::instance().unfollow(*this);
            socket_.reset();
            live_ = false;
            base::metrics::event_streams_open.sub();
        }
        keep = std::move(self_);
        told = std::move(on_end_);
        on_end_ = nullptr;
    }
    if (told) told(*this);
}

}  // namespace tally::http
