/*
 * Turns a handler's status, headers and body writes into one HTTP/1.x reply on out_. The first
 * final status freezes the headers into snapshot_; body bytes then gather in held_ until finish(),
 * which can name their exact length, or until they outgrow the hold limit, when start_streaming()
 * fixes the framing and sends the head. From then on send_body() frames the bytes and pending_
 * batches them, so small writes share a send. The first error stays in error_ and stops all later
 * output. finish() comes last: it sends a head still held, or the end of the chunks.
 */
#include "http/reply.hpp"

#include <algorithm>
#include <charconv>

#include "http/http_date.hpp"
#include "http/sniff.hpp"
#include "http/status_text.hpp"
#include "http/text.hpp"

namespace tally::http {
namespace {

constexpr std::size_t hold_limit = 2048;   // body bytes held back to decide the framing
constexpr std::size_t send_batch = 4096;   // pending output sent once it grows past this
// Body bytes looked at to choose a Content-Type the handler did not set.
constexpr std::size_t sniff_length = 512;

// Whether any value of a comma-separated header holds `token`, compared without regard to case.
bool has_token(const header_map& h, std::string_view name, std::string_view token) {
    const header_map::values* vs = h.all(name);
    if (!vs) return false;
    for (const std::string& v : *vs)
        if (list_has_token(v, token)) return true;
    return false;
}

void append_status_line(std::string& out, int status) {
    char num[8];
    auto [end, ec] = std::to_chars(num, num + sizeof num, status);
    (void)ec;
    out += "HTTP/1.1 ";
    out.append(num, end);
    out += ' ';
    out += status_text(status);
    out += "\r\n";
}

// Field lines as a peer may safely read them: a name that is no token would break the head and is
// left out; a line break inside a value would start a field of the peer's choosing and becomes a space.
void append_fields(std::string& out, const header_map& h) {
    for (const auto& [name, values] : h) {
        if (!is_field_name(name)) continue;
        for (const std::string& v : values) {
            out += name;
            out += ": ";
            // Marks where the value begins, so only its bytes are scanned. Each break character
            // becomes one space: "a\r\nb" goes out with two spaces between the letters.
            std::size_t from = out.size();
            out += trim_ows(v);
            for (std::size_t i = from; i < out.size(); ++i) {
                if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
            }
            out += "\r\n";
        }
    }
}

std::string to_decimal(std::uint64_t n) {
    // The largest 64-bit number has 20 digits, so the conversion cannot fail.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    (void)ec;
    return std::string(buf, end);
}

// A non-negative decimal that fits; anything else is no Content-Length at all.
std::int64_t parse_length(std::string_view s) {
    s = trim_ows(s);
    if (s.empty()) return -1;
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be digits: "12a" stops early and "+5" does not start, so both give -1,
    // as does a number past the signed 64-bit range.
    if (ec != std::errc() || ptr != s.data() + s.size() || v < 0) return -1;
    return v;
}

}  // namespace

void reply::write_header(int status) {
    // Only the first final status counts. Interim ones return before status_ is set, so several
    // may come ahead of it.
    if (status_ != 0) return;
    if (status < 100 || status > 999) status = 500;
    if (status < 200) {
        send_interim(status);
        return;
    }
    status_ = status;
    // Later changes to headers_ no longer reach the reply; head() completes this copy.
    snapshot_ = headers_;
    body_allowed_ = status_allows_body(status);
    if (!body_allowed_) {
        snapshot_.erase("Content-Length");
        snapshot_.erase("Transfer-Encoding");
        if (status == 304) snapshot_.erase("Content-Type");
        return;
    }
    // the server frames the body itself; a coding the handler named would only contradict it
    snapshot_.erase("Transfer-Encoding");
    if (const std::string* cl = snapshot_.get("Content-Length")) {
        declared_length_ = parse_length(*cl);
        if (declared_length_ < 0) {
            snapshot_.erase("Content-Length");
        } else {
            // Written back from the parsed number, so the peer reads the same length that the
            // writes are held to: "007" goes out as "7".
            snapshot_.set("Content-Length", to_decimal(static_cast<std::uint64_t>(declared_length_)));
        }
    }
}

void reply::send_interim(int status) {
    // an HTTP/1.0 peer does not know interim replies and would take it for the final one
    if (state_.version < 11 || error_) return;
    // Works on a copy of the live headers and leaves snapshot_ and status_ alone, so the final
    // reply is still open.
    header_map h = headers_;
    h.erase("Content-Length");
    h.erase("Transfer-Encoding");
    std::string line;
    append_status_line(line, status);
    append_fields(line, h);
    line += "\r\n";
    send({line});
}

write_result reply::write(std::string_view bytes) { return write_body(bytes, false); }

// Knowing that this is the last write lets the end of the chunks leave together with the bytes.
// The body counts as ended even when the write failed.
write_result reply::write_final(std::string_view bytes) {
    write_result result = write_body(bytes, true);
    body_ended_ = true;
    return result;
}

// Cuts `length` to what the declared Content-Length still leaves, and tells whether it fitted.
// With 10 declared and 8 written, a length of 5 becomes 2 and the result is false. The subtraction
// relies on written_ never passing the declared length, so callers must cut before they add to it.
bool reply::fit_declared(std::uint64_t& length) const {
    if (declared_length_ < 0) return true;
    const std::uint64_t room = static_cast<std::uint64_t>(declared_length_) - written_;
    if (length <= room) return true;
    length = room;
    return false;
}

write_result reply::write_body(std::string_view bytes, bool last) {
    if (status_ == 0) write_header(200);
    note_answered();
    if (error_) return base::unexpected(*error_);
    if (body_ended_ && !bytes.empty()) return base::unexpected(write_error{"http: wrote after the end of the body"});
    // For a status without a body the bytes are dropped and the write counts as a success.
    if (!body_allowed_) return {};
    write_result result;
    std::uint64_t length = bytes.size();
    if (!fit_declared(length)) {
        // The part that fits is still sent; the error is returned after it.
        bytes = bytes.substr(0, static_cast<std::size_t>(length));
        result = base::unexpected(write_error{"http: wrote more than the declared Content-Length"});
    }
    // Counted before the head is made, since head() sniffs only when written_ is above zero, and
    // counted for a HEAD too, so that finish() can name the length.
    written_ += bytes.size();
    if (!head_sent_) {
        // held until the handler is done, or until more than the hold limit came
        if (held_.size() + bytes.size() <= hold_limit) {
            // With 2000 bytes held, 48 more are still kept; 49 more start the stream.
            held_.append(bytes);
            return result;
        }
        start_streaming(bytes, last);
        // the head goes out now: a handler that streams slowly should not keep the peer waiting for it
        flush();
    } else {
        send_body(bytes, last);
    }
    if (error_) return base::unexpected(*error_);
    return result;
}

write_result reply::write_file(int fd, std::uint64_t offset, std::uint64_t length) {
    if (status_ == 0) write_header(200);
    note_answered();
    if (error_) return base::unexpected(*error_);
    if (body_ended_ && length > 0) return base::unexpected(write_error{"http: wrote after the end of the body"});
    if (!body_allowed_ || length == 0) return {};
    // A head still to be sniffed needs the file's first bytes in memory, so they go the plain way.
    if (!head_sent_ && !snapshot_.contains("Content-Type") && held_.size() < sniff_length) {
        // With 100 bytes held and a file of 5000, the first 412 go ahead to fill the 512, and the
        // remaining 4588 are looked at afresh below.
        const std::uint64_t first = std::min<std::uint64_t>(length, sniff_length - held_.size());
        if (auto r = response_writer::write_file(fd, offset, first); !r) return r;
        offset += first;
        length -= first;
        if (length == 0) return {};
    }
    // What stays held, what a HEAD only counts, and chunks (whose sizes must match what the file
    // gives) go the plain way too.
    const bool streams = head_sent_ || held_.size() + length > hold_limit;
    // Before the head is out, this asks for the framing that start_streaming() would pick, so the
    // choice made here matches the head.
    const framing f = head_sent_ ? framing_ : streaming_framing();
    if (state_.head_request || !streams || f == framing::chunked) return response_writer::write_file(fd, offset, length);

    write_result result;
    if (!fit_declared(length)) result = base::unexpected(write_error{"http: wrote more than the declared Content-Length"});
    if (length == 0) return result;
    if (!head_sent_) start_streaming({}, false);
    // The head and held bytes still pending go in front of the file in the same call. This is a
    // view, so pending_ may be cleared only after it.
    std::string_view before = pending_;
    auto sent = out_.write_file(std::span<const std::string_view>(&before, 1), fd, offset, length);
    pending_.clear();
    if (!sent) {
        error_ = std::move(sent.error());
        return base::unexpected(*error_);
    }
    // Counts what was really sent, so a file that ended early leaves written_ below a declared
    // length and finish() closes the connection.
    written_ += *sent;
    if (*sent < length) return base::unexpected(file_ended_early());
    return result;
}

void reply::abandon() {
    held_.clear();
    pending_.clear();
    closing_ = true;
    // An earlier error is kept. With error_ set, finish() returns it without sending the head or
    // anything else.
    if (!error_) error_ = write_error{"http: the reply was abandoned"};
}

std::shared_ptr<event_stream> reply::start_event_stream(const event_stream::options& o) {
    if (status_ == 0) write_header(200);
    note_answered();
    if (head_sent_ || error_ || !body_allowed_ || state_.head_request || written_ > 0) return nullptr;
    // The stream has no length known ahead, so the close marks its end, and head() therefore says
    // "Connection: close" even to an HTTP/1.1 peer.
    framing_ = framing::until_close;
    pending_ = head(framing_, 0, {});
    head_sent_ = true;
    flush();
    if (error_) return nullptr;
    // From here a non-empty write() on this reply is refused, so it cannot mix with the events.
    body_ended_ = true;
    stream_ = event_stream::make(o);
    return stream_;
}

// A declared length wins. Without one, chunks need HTTP/1.1; an older peer learns the end of the
// body from the close.
reply::framing reply::streaming_framing() const {
    if (declared_length_ >= 0) return framing::length;
    return state_.version >= 11 ? framing::chunked : framing::until_close;
}

void reply::start_streaming(std::string_view extra, bool last) {
    framing_ = streaming_framing();
    std::string first = held_.substr(0, sniff_length);
    if (first.size() < sniff_length) first.append(extra.substr(0, sniff_length - first.size()));
    // Without a declared length the cast gives a meaningless number, but head() reads it only for
    // framing::length, which needs a declared one.
    pending_ = head(framing_, static_cast<std::uint64_t>(declared_length_), first);
    head_sent_ = true;
    std::string held = std::move(held_);
    // A moved-from string has no promised content, so it is emptied explicitly.
    held_.clear();
    // The held bytes are last only if nothing follows them; otherwise the end of the chunks would
    // come before `extra`.
    send_body(held, last && extra.empty());
    send_body(extra, last);
}

void reply::send_body(std::string_view bytes, bool last) {
    if (state_.head_request || error_) return;
    const bool ends_chunks = last && framing_ == framing::chunked && !chunks_ended_;
    // An empty piece must not become a chunk: a chunk of size 0 ends the body. Only the last piece
    // may add that ending, and chunks_ended_ keeps it from being added twice.
    if (bytes.empty()) {
        if (ends_chunks) {
            pending_ += "0\r\n\r\n";
            chunks_ended_ = true;
        }
        if (last) flush();
        return;
    }
    if (framing_ == framing::chunked) {
        // A 64-bit size takes at most 16 hex digits. A piece of 300 bytes goes out as "12c", a
        // line break, the bytes and another line break.
        char size[20];
        auto [end, ec] = std::to_chars(size, size + sizeof size, bytes.size(), 16);
        (void)ec;
        pending_.append(size, end);
        pending_ += "\r\n";
        if (ends_chunks) chunks_ended_ = true;
        const std::string_view after = ends_chunks ? "\r\n0\r\n\r\n" : "\r\n";
        // A large piece is sent straight from the caller's memory, behind the pending output to
        // keep the order, instead of being copied into pending_.
        if (bytes.size() >= send_batch) {
            send({pending_, bytes, after});
            pending_.clear();
            return;
        }
        pending_.append(bytes);
        pending_ += after;
    } else {
        if (bytes.size() >= send_batch) {
            send({pending_, bytes});
            pending_.clear();
            return;
        }
        pending_.append(bytes);
    }
    if (last || pending_.size() >= send_batch) flush();
}

write_result reply::finish() {
    if (status_ == 0) write_header(200);
    if (error_) return base::unexpected(*error_);
    // the peer would wait for bytes the handler announced and never wrote
    bool short_body = declared_length_ >= 0 && written_ < static_cast<std::uint64_t>(declared_length_) &&
                      body_allowed_ && !state_.head_request;
    // Set before head() runs, so that a head not yet sent tells the peer of the close.
    if (short_body) closing_ = true;
    if (!head_sent_) {
        framing_ = framing::length;
        // With nothing sent yet the length is exact: 12 bytes written give "Content-Length: 12". A
        // declared length is kept even when fewer bytes came, as a HEAD handler may announce a
        // body without writing it.
        std::uint64_t length = declared_length_ >= 0 ? static_cast<std::uint64_t>(declared_length_) : written_;
        pending_ = head(framing_, length, std::string_view(held_).substr(0, sniff_length));
        head_sent_ = true;
        if (!state_.head_request && body_allowed_) pending_ += held_;
        held_.clear();
    } else if (framing_ == framing::chunked && !state_.head_request && !chunks_ended_) {
        // Ends a chunked body whose handler never called write_final().
        pending_ += "0\r\n\r\n";
        chunks_ended_ = true;
    }
    flush();
    if (short_body) closing_ = true;
    if (error_) return base::unexpected(*error_);
    return {};
}

// Fills in snapshot_ and settles closing_ on the way, so it is called once for each reply, by
// callers that first check head_sent_.
std::string reply::head(framing f, std::uint64_t length, std::string_view first_bytes) {
    header_map& h = snapshot_;
    if (body_allowed_) {
        if (!h.contains("Content-Type") && written_ > 0) h.set("Content-Type", std::string(sniff_content_type(first_bytes)));
        if (f == framing::length) h.set("Content-Length", to_decimal(length));
        else if (f == framing::chunked) h.set("Transfer-Encoding", "chunked");
    }
    if (!h.contains("Date")) h.set("Date", http_date_now());

    // Once true it stays true; a "Connection: close" from the handler counts as well.
    closing_ = closing_ || !state_.keep_alive || state_.body_unsettled || (body_allowed_ && f == framing::until_close) ||
               has_token(h, "Connection", "close");
    // HTTP/1.1 keeps the connection open unless told otherwise, while an older peer must be told
    // that it stays open.
    if (closing_) h.set("Connection", "close");
    else if (state_.version < 11) h.set("Connection", "keep-alive");

    std::string out;
    out.reserve(256);
    append_status_line(out, status_);
    append_fields(out, h);
    out += "\r\n";
    return out;
}

void reply::note_answered() {
    // When the server has answered in the handler's place, nothing of this reply may follow on the
    // connection; an error already noted is kept.
    if (!state_.answered || error_) return;
    error_ = write_error{state_.answered == 413 ? "http: request body too large: the server answered 413"
                                                : "http: request body timed out: the server answered " +
                                                      std::to_string(state_.answered)};
}

void reply::send(std::initializer_list<std::string_view> pieces) {
    // Asked again at each send, since finish() and send_interim() get here without having asked.
    note_answered();
    if (error_) return;
    if (auto sent = out_.write_all(std::span<const std::string_view>(pieces.begin(), pieces.size())); !sent)
        error_ = std::move(sent.error());
}

void reply::flush() {
    if (pending_.empty()) return;
    send({pending_});
    // Cleared after a failure too: error_ is set by then and nothing more would be sent.
    pending_.clear();
}

// A whole reply as text, made without a reply object. It names no Content-Length, so the body, the
// status number and its text, ends where the connection closes.
std::string server_reply(int status) {
    std::string out;
    append_status_line(out, status);
    out += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nDate: ";
    out += http_date_now();
    out += "\r\n\r\n";
    out += std::to_string(status);
    out += ' ';
    out += status_text(status);
    return out;
}

}  // namespace tally::http
