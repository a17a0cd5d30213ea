#pragma once
// A listing's last reply, kept until the database file changes: GET /getTasks and GET /getHistory
// answer again from the kept text while the file's version (store/data_version.hpp) is the one it was
// read at, and read afresh once any writer (this service, tally-admin, the sqlite3 shell) has
// committed since.
//
// Only a whole 200 reply read between two equal versions is kept: a listing that raised, that met an
// unreadable row (404) or that could not be given a version is read afresh by every request, as it
// always was, so the reply is in every case what a fresh read would give (and so is the request's log
// line). A reply longer than the bound is not kept. The text is shared, immutable: every request that
// answers from it sends the same bytes, with no copy of its own, in the same pieces as the reply it
// was kept from (a long history goes out in pieces, each a chunk), so the wire holds the very bytes
// of a fresh reply but the Date.
//
// Thread-safe: any number of requests look at it and replace it at once.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/context.hpp"
#include "store/data_version.hpp"

namespace tally {

// A reply's JSON text, and the pieces it went out in.
struct kept_text {
    std::string text;
    std::vector<std::size_t> pieces;  // the lengths of the pieces before the last; none: one write
};

// Sends `kept` as the 200 reply of `c`, in its pieces.
void send_kept(shell::context& c, const kept_text& kept);

class kept_reply {
public:
    // A text longer than `bound` bytes is not kept.
    explicit kept_reply(std::size_t bound) : bound_(bound) {}
    kept_reply(const kept_reply&) = delete;
    kept_reply& operator=(const kept_reply&) = delete;

    // The kept text, when it was read at `now`.
    std::shared_ptr<const kept_text> at(const store::data_version& now) const;

    // Keeps `text`, read at `version`, in place of what was kept (unless it is longer than the bound).
    void keep(const store::data_version& version, std::shared_ptr<const kept_text> text);

    std::size_t bound() const { return bound_; }

    // The turn to copy a reply as it is sent, for one request at a time: true for the one that has it,
    // until it is destroyed.
    class collecting {
    public:
        explicit collecting(kept_reply& kept) : kept_(kept), mine_(!kept.collecting_.exchange(true)) {}
        ~collecting() {
            if (mine_) kept_.collecting_ = false;
        }
        collecting(const collecting&) = delete;
        collecting& operator=(const collecting&) = delete;
        explicit operator bool() const { return mine_; }

    private:
        kept_reply& kept_;
        bool mine_;
    };

private:
    const std::size_t bound_;
    std::atomic<bool> collecting_{false};
    mutable std::mutex mutex_;  // guards what follows, only while a pointer is copied
    store::data_version version_;
    std::shared_ptr<const kept_text> text_;
};

}  // namespace tally
