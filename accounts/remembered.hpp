#pragma once
// Rows read from the database file, remembered by a key (a session's digest, a token's) for as long
// as the file stays at the version they were read at (store/data_version.hpp): a lookup that finds
// its key remembered at the file's version now needs no statement, and any commit to the file, by
// this service or by another writer (tally-admin end-sessions, set-password), makes every entry
// stale at once, so the next lookup reads its row afresh.
//
// Only what was read between two equal versions may be remembered (the caller reads a version before
// its statement and after it). Bounded: a full shard first forgets what is stale, then everything.
// Thread-safe: the keys are spread over shards, each under a lock of its own, held only while an
// entry is copied in or out.

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/data_version.hpp"

namespace tally::accounts {

template <class Value>
class remembered {
public:
    static constexpr std::size_t shards = 16;

    // Up to about `capacity` entries.
    explicit remembered(std::size_t capacity = 4096) : per_shard_(capacity / shards + 1) {}
    remembered(const remembered&) = delete;
    remembered& operator=(const remembered&) = delete;

    // The value of `key`, when it was read at `now`.
    std::optional<Value> recall(std::string_view key, const store::data_version& now) const {
        const shard& s = shard_of(key);
        std::lock_guard lock(s.mutex);
        auto it = s.entries.find(key);
        if (it == s.entries.end() || it->second.read_at != now) return std::nullopt;
        return it->second.value;
    }

    struct recalled {
        Value value;
        store::data_version read_at;
    };
    // The value of `key` and the version it was read at, whatever the file's version is now: for a
    // caller that checks it against the file itself (a write that refuses a stale value).
    std::optional<recalled> peek(std::string_view key) const {
        const shard& s = shard_of(key);
        std::lock_guard lock(s.mutex);
        auto it = s.entries.find(key);
        if (it == s.entries.end()) return std::nullopt;
        return recalled{it->second.value, it->second.read_at};
    }

    // Remembers `value` for `key`, read at `read_at`.
    void remember(std::string key, Value value, const store::data_version& read_at) {
        shard& s = shard_of(key);
        std::lock_guard lock(s.mutex);
        if (s.entries.size() >= per_shard_ && !s.entries.contains(key)) {
            std::erase_if(s.entries, [&](const auto& entry) { return entry.second.read_at != read_at; });
            if (s.entries.size() >= per_shard_) s.entries.clear();
        }
        s.entries.insert_or_assign(std::move(key), entry{std::move(value), read_at});
    }

    void forget(std::string_view key) {
        shard& s = shard_of(key);
        std::lock_guard lock(s.mutex);
        if (auto it = s.entries.find(key); it != s.entries.end()) s.entries.erase(it);
    }

    std::size_t size() const {
        std::size_t n = 0;
        for (const shard& s : shards_) {
            std::lock_guard lock(s.mutex);
            n += s.entries.size();
        }
        return n;
    }

private:
    struct entry {
        Value value;
        store::data_version read_at;
    };
    // finds a std::string key by a std::string_view without making a string
    struct key_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    struct shard {
        mutable std::mutex mutex;
        std::unordered_map<std::string, entry, key_hash, std::equal_to<>> entries;
    };

    shard& shard_of(std::string_view key) { return shards_[key_hash{}(key) % shards]; }
    const shard& shard_of(std::string_view key) const { return shards_[key_hash{}(key) % shards]; }

    const std::size_t per_shard_;
    std::array<shard, shards> shards_;
};

}  // namespace tally::accounts
