/*
 * Keeps open event streams in per-key lists and pushes to or closes them in groups. Each group
 * operation picks its streams under the hub's mutex, copies their shared pointers out, and calls
 * push() or close() after releasing it. The hub's mutex and a stream's are thus not held together
 * here. Streams leave the lists either when the hub takes them out to close them, or through the
 * callback that open() installs, which runs when a stream finishes.
 */
#include "http/event_hub.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tally::http {

struct event_hub::state {
    options o;
    mutable std::mutex mutex;  // guards by_key and count
    // each key's streams, oldest first
    std::unordered_map<std::int64_t, std::vector<std::shared_ptr<event_stream>>> by_key;
    // Equals the sum of the list sizes, so whatever adds or erases an entry must adjust it under
    // the same lock.
    std::size_t count = 0;

    // Takes `s` out of the lists, when it is there. Requires: mutex held.
    void remove_locked(const event_stream& s) {
        // A stream that the hub already took out is simply not found when its end callback
        // arrives, so count does not drop twice.
        auto found = by_key.find(s.key());
        if (found == by_key.end()) return;
        auto& list = found->second;
        auto at = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == &s; });
        if (at == list.end()) return;
        list.erase(at);
        --count;
        if (list.empty()) by_key.erase(found);
    }

    // The streams of `key` (or all, with no key) that `keep` keeps, taken out of the lists when
    // `take`. Requires: mutex held.
    template <class Keep>
    std::vector<std::shared_ptr<event_stream>> select_locked(const std::int64_t* key, Keep keep, bool take) {
        std::vector<std::shared_ptr<event_stream>> out;
        auto visit = [&](std::vector<std::shared_ptr<event_stream>>& list) {
            for (auto it = list.begin(); it != list.end();) {
                if (!keep(**it)) {
                    ++it;
                    continue;
                }
                out.push_back(*it);
                if (take) {
                    it = list.erase(it);
                    --count;
                } else {
                    ++it;
                }
            }
        };
        if (key) {
            auto found = by_key.find(*key);
            if (found == by_key.end()) return out;
            visit(found->second);
            if (found->second.empty()) by_key.erase(found);
        } else {
            out.reserve(count);
            for (auto& [k, list] : by_key) visit(list);
            // Emptied lists are erased only after the loop, since erasing map entries inside it
            // would invalidate its iterator.
            if (take) std::erase_if(by_key, [](const auto& entry) { return entry.second.empty(); });
        }
        return out;
    }
};

event_hub::event_hub() : event_hub(options{}) {}

event_hub::event_hub(options o) : state_(std::make_shared<state>()) { state_->o = std::move(o); }

event_hub::~event_hub() {
    std::vector<std::shared_ptr<event_stream>> all;
    {
        std::lock_guard lock(state_->mutex);
        all = state_->select_locked(nullptr, [](const event_stream&) { return true; }, true);
    }
    for (auto& s : all) s->close();
}

std::shared_ptr<event_stream> event_hub::open(response_writer& reply, std::int64_t key, std::string tag) {
    std::shared_ptr<event_stream> s = reply.start_event_stream(state_->o.stream);
    if (!s) return nullptr;
    // Set before filing: key() and tag() read these fields without a lock, so they must not change
    // once other threads can find the stream.
    s->key_ = key;
    s->tag_ = std::move(tag);
    std::vector<std::shared_ptr<event_stream>> oldest;
    {
        std::lock_guard lock(state_->mutex);
        auto& list = state_->by_key[key];
        // Leaves one place for the new stream: with per_key 16, room is 15, so a list of 16 loses
        // its first. A per_key of 0 acts as 1.
        const std::size_t room = std::max<std::size_t>(state_->o.per_key, 1) - 1;
        while (list.size() > room) {
            oldest.push_back(std::move(list.front()));
            list.erase(list.begin());
            --state_->count;
        }
        list.push_back(s);
        ++state_->count;
    }
    {
        // it leaves the lists when it ends, whatever ends it; the hub may be gone by then
        std::lock_guard lock(s->mutex_);
        // The weak pointer lets a stream outlive the hub. `st` is declared outside hub_lock's
        // scope, so the mutex is unlocked before a last reference could destroy it.
        s->on_end_ = [weak = std::weak_ptr<state>(state_)](event_stream& ended) {
            if (auto st = weak.lock()) {
                std::lock_guard hub_lock(st->mutex);
                st->remove_locked(ended);
            }
        };
    }
    for (auto& old : oldest) old->close();
    return s;
}

std::size_t event_hub::broadcast(const event_stream::bytes& b) {
    std::vector<std::shared_ptr<event_stream>> all;
    {
        std::lock_guard lock(state_->mutex);
        all = state_->select_locked(nullptr, [](const event_stream&) { return true; }, false);
    }
    std::size_t reached = 0;
    // push() may send on this thread and also returns true for bytes merely queued, so `reached`
    // counts streams still open, not deliveries.
    for (auto& s : all) reached += s->push(b) ? 1 : 0;
    return reached;
}

std::size_t event_hub::send(std::int64_t key, const event_stream::bytes& b) {
    std::vector<std::shared_ptr<event_stream>> some;
    {
        std::lock_guard lock(state_->mutex);
        some = state_->select_locked(&key, [](const event_stream&) { return true; }, false);
    }
    std::size_t reached = 0;
    for (auto& s : some) reached += s->push(b) ? 1 : 0;
    return reached;
}

void event_hub::close(std::int64_t key) {
    std::vector<std::shared_ptr<event_stream>> some;
    {
        std::lock_guard lock(state_->mutex);
        some = state_->select_locked(&key, [](const event_stream&) { return true; }, true);
    }
    for (auto& s : some) s->close();
}

void event_hub::close(std::int64_t key, std::string_view tag) {
    std::vector<std::shared_ptr<event_stream>> some;
    {
        std::lock_guard lock(state_->mutex);
        // Streams of the key with other tags keep their place and order.
        some = state_->select_locked(&key, [&](const event_stream& s) { return s.tag() == tag; }, true);
    }
    for (auto& s : some) s->close();
}

std::size_t event_hub::open_streams() const {
    std::lock_guard lock(state_->mutex);
    // A stream that ended by itself, such as a slow reader, still counts until its callback has
    // run.
    return state_->count;
}

std::size_t event_hub::open_streams(std::int64_t key) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->by_key.find(key);
    return found == state_->by_key.end() ? 0 : found->second.size();
}

}  // namespace tally::http
