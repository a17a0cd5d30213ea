/*
 * Replays a stored reply in its recorded pieces, and swaps text and version together under one
 * mutex, so that a lookup never pairs a text with another's version.
 */
#include "main/kept_reply.hpp"

#include <string_view>
#include <utility>

#include "shell/json_reply.hpp"

namespace tally {

void send_kept(shell::context& c, const kept_text& kept) {
    if (kept.pieces.empty()) {
        shell::write_json_text(c, 200, kept.text);
        return;
    }
    const std::string_view text = kept.text;
    shell::json_pieces out(c, 200);
    std::size_t at = 0;
    // With 10 bytes and pieces {4, 3}, this writes bytes 0-3 and 4-6, and finish sends the
    // remaining 7-9.
    for (std::size_t length : kept.pieces) {
        if (!out.write(text.substr(at, length))) return;  // the peer went away, or took nothing for too long
        at += length;
    }
    out.finish(text.substr(at));
}

std::shared_ptr<const kept_text> kept_reply::at(const store::data_version& now) const {
    std::lock_guard lock(mutex_);
    // A stale text stays stored until keep replaces it; a caller's shared pointer outlives that
    // replacement.
    if (!text_ || version_ != now) return nullptr;
    return text_;
}

void kept_reply::keep(const store::data_version& version, std::shared_ptr<const kept_text> text) {
    // Returning here leaves the earlier text and its version in place, still matched to each
    // other.
    if (!text || text->text.size() > bound_) return;
    std::shared_ptr<const kept_text> replaced;
    {
        std::lock_guard lock(mutex_);
        version_ = version;
        replaced = std::exchange(text_, std::move(text));
    }
    // a long text is freed outside the lock
}

}  // namespace tally
