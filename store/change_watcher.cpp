/*
 * A loop on its own thread looks for outside commits when due, hands the listeners what changed
 * since the previous pass, then waits for a change or the next look.
 */
#include "store/change_watcher.hpp"

namespace tally::store {

change_watcher::change_watcher(data_changes& changes, std::vector<listener> listeners, std::chrono::milliseconds every)
    : changes_(changes), listeners_(std::move(listeners)), every_(every), first_(changes.last()), thread_([this] { run(); }) {}

change_watcher::~change_watcher() {
    // Set before the wake, so that the woken thread finds it and leaves the loop.
    stopping_ = true;
    changes_.wake();
    thread_.join();
}

void change_watcher::run() {
    using clock = std::chrono::steady_clock;
    std::uint64_t given = first_;
    clock::time_point next_look = clock::now();
    while (!stopping_) {
        if (clock::now() >= next_look) {
            changes_.look_now();
            next_look = clock::now() + every_;
        }
        const data_changes::news news = changes_.after(given);
        // more changes than are remembered since the call before: all of them, to be sure
        const unsigned tables = news.tables.value_or(data_changes::every_table);
        for (const listener& each : listeners_) each(news.last, tables);
        // Taken from the news just given, not from a fresh last(), which would skip changes noted
        // while the listeners ran.
        given = news.last;
        if (stopping_) break;
        changes_.wait_past(given, next_look);
    }
}

}  // namespace tally::store
