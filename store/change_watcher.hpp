#pragma once
// A thread of its own that hears of every change to the database as it happens, for those who must
// pass it on (the live event streams): it has the writer look for commits of other processes every
// `every` (data_changes::look_now), and calls each listener, in the order given, after each look and
// as soon as a change is noted, with the last change's sequence number and the tables changed since
// the call before (0 when nothing changed: a tick, which comes every `every` at least). Changes that
// come while the listeners run are given together at the next call, so a listener is never behind
// by more than one call and never called for a change twice; changes are never given out of order.
// A commit of another process is heard of within `every`, and a change of the service's own at once.
//
// The listeners run on the watcher's thread, one after the other, and must not wait long: a listener
// that waits holds back every later call. The watcher stops (and joins its thread) when destroyed;
// no listener runs after that.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "store/data_changes.hpp"

namespace tally::store {

class change_watcher {
public:
    using listener = std::function<void(std::uint64_t last, unsigned tables)>;
    static constexpr std::chrono::milliseconds default_every{250};

    // Gives the changes noted after it was made. Requires: `changes` outlives the watcher.
    change_watcher(data_changes& changes, std::vector<listener> listeners, std::chrono::milliseconds every = default_every);
    ~change_watcher();
    change_watcher(const change_watcher&) = delete;
    change_watcher& operator=(const change_watcher&) = delete;

private:
    void run();

    data_changes& changes_;
    const std::vector<listener> listeners_;
    const std::chrono::milliseconds every_;
    const std::uint64_t first_;  // the last change when the watcher was made: it gives those after
    std::atomic<bool> stopping_{false};
    std::thread thread_;  // last: started once everything above is set
};

}  // namespace tally::store
