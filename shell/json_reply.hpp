#pragma once
// The JSON reply: a status and a value written as indented JSON in one write.

#include <string>
#include <string_view>

#include "http/status_text.hpp"
#include "json/write.hpp"
#include "shell/context.hpp"

namespace tally::shell {

inline constexpr const char* json_content_type = "application/json; charset=utf-8";

// A failed write is attached with kind plain, so it shows in the log line, and the chain is aborted.
// A text longer than 4 KiB is sent from where it lies, not copied: a reply kept for many requests can
// go out from one shared, immutable copy (held, say, by a std::shared_ptr<const std::string> for the
// call).
void write_json_text(context& c, int status, std::string_view text);
void commit_bodyless_json(context& c, int status);

// A JSON reply written in pieces as its text is made (json::list_text), for a listing too long to
// hold whole: the first piece commits `status` with the JSON type; the peer gets the bytes one write
// of the whole text would give (in chunks, the pieces being chunks). A reply whose whole text comes
// to finish() alone is that one write. A failed write is attached, as above, and the chain aborted;
// later pieces are then dropped. Belongs to one request.
class json_pieces {
public:
    // Requires: `status` allows a body.
    json_pieces(context& c, int status) : c_(c), status_(status) {}

    // Sends `piece` now; false once a write failed.
    bool write(std::string_view piece);
    // Sends the last piece and the end of the framing.
    void finish(std::string_view last);
    // The reply cannot be completed as it began: `why` is attached, so that the log line says so,
    // and the reply is cut short on the wire (reply_writer::abandon).
    void abandon(std::string why);

    bool started() const { return started_; }

private:
    context& c_;
    int status_;
    bool started_ = false;
    bool failed_ = false;
};

template <class V>
void json_reply(context& c, int status, const V& value) {
    if (!http::status_allows_body(status)) {
        commit_bodyless_json(c, status);
        return;
    }
    write_json_text(c, status, json::to_indented(value));
}

}  // namespace tally::shell
