#pragma once
// The reply writer the server hands to a handler, with the framing a peer sees:
// - the status line "HTTP/1.1 <code> <reason>", then the header fields sorted by name, among them
//   the ones the server adds: Date, a sniffed Content-Type for a non-empty body that names none,
//   Content-Length or Transfer-Encoding, and Connection when the connection closes (or keep-alive
//   for an HTTP/1.0 peer that asked for it);
// - write_header() copies the header map: later changes are never sent;
// - up to 2048 body bytes are held back, so that a reply written in full by then goes out at once
//   with its Content-Length; the 2049th byte sends the head with chunked coding (HTTP/1.0 peers:
//   no framing, the connection closes after the body). A Content-Length the handler set is kept,
//   and no byte beyond it is sent;
// - 1xx, 204 and 304 carry no body: written bytes are dropped, and so are Content-Length and
//   Transfer-Encoding (for 304 also Content-Type). A 1xx goes out at once as an interim reply;
// - a HEAD reply has the head a GET would have, and no body;
// - write_final() sends a chunked body's last chunk and its end in one send; body bytes written
//   after it are refused;
// - abandon() sends nothing more (what is held back is dropped, a chunked body gets no end) and the
//   connection closes after the handler;
// - start_event_stream() sends the head at once, with "Connection: close" and no framing (the body
//   ends with the connection), and the reply takes no more bytes: the stream carries them;
// - write_file() sends a length-framed or close-framed body with sendfile(2) once the head is due,
//   the head in the same go; else the file's bytes are read and written as write() takes them.
// A reply belongs to the connection's thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/byte_stream.hpp"
#include "http/header_map.hpp"
#include "http/response_writer.hpp"
#include "http/write_error.hpp"

namespace tally::http {

// What the connection knows about the exchange. The reply reads it when its head goes out.
struct exchange_state {
    unsigned version = 11;      // of the request: 10 or 11
    bool head_request = false;  // HEAD: the body is counted, never sent
    bool keep_alive = true;     // what the request's version and Connection header ask for
    // Set by the connection while the request body cannot be left in a known state: a 100-continue
    // owed to the peer, or a body that failed to read. A reply going out then closes the connection.
    bool body_unsettled = false;
    // Set by the connection once it has answered the request itself (its body was refused: 413, or
    // 408 for one that paused too long) and closed: the reply then sends nothing, and its writes fail.
    int answered = 0;
};

class reply final : public response_writer {
public:
    // Requires: `out` and `state` outlive the reply.
    reply(byte_stream& out, const exchange_state& state) : out_(out), state_(state) {}

    header_map& header() override { return headers_; }
    // A code outside 100..999 is sent as 500.
    void write_header(int status) override;
    write_result write(std::string_view bytes) override;
    write_result write_final(std::string_view bytes) override;
    write_result write_file(int fd, std::uint64_t offset, std::uint64_t length) override;
    void abandon() override;
    std::shared_ptr<event_stream> start_event_stream(const event_stream::options& o) override;
    // The stream the reply became, if it did.
    const std::shared_ptr<event_stream>& stream() const { return stream_; }

    // Ends the reply after the handler: no final status yet means 200; what is held back goes out
    // with its framing; a chunked body gets its last chunk. Gives the first failure to send.
    write_result finish();

    // Whether any byte of the final reply has gone to the stream (an interim reply does not count).
    bool head_sent() const { return head_sent_; }
    // Whether the connection must close after this reply; settled when the head goes out.
    bool closes_connection() const { return closing_; }

private:
    enum class framing { length, chunked, until_close };

    void send_interim(int status);
    // Once the connection answered for itself, every write fails: sets the failure.
    void note_answered();
    write_result write_body(std::string_view bytes, bool last);
    // Cuts `length` down to what a declared Content-Length leaves room for; false when it cut.
    bool fit_declared(std::uint64_t& length) const;
    // The framing of a body that outgrows the hold: the handler's length, else chunks for HTTP/1.1.
    framing streaming_framing() const;
    // Settles the framing and puts the head and the held bytes before `extra` in pending_.
    void start_streaming(std::string_view extra, bool last);
    std::string head(framing f, std::uint64_t length, std::string_view first_bytes);
    // `last`: the body ends with these bytes, so a chunked one gets its end in the same send.
    void send_body(std::string_view bytes, bool last = false);
    void send(std::initializer_list<std::string_view> pieces);
    void flush();

    byte_stream& out_;
    const exchange_state& state_;
    header_map headers_;   // the handler's, open to changes until write_header
    header_map snapshot_;  // the map as it stood at write_header
    int status_ = 0;       // the final status; 0 until one is written
    bool body_allowed_ = true;
    std::int64_t declared_length_ = -1;  // the handler's own Content-Length, or -1
    std::uint64_t written_ = 0;          // body bytes accepted, counted for HEAD too
    std::string held_;                   // body bytes held back before the head goes out
    bool head_sent_ = false;
    bool body_ended_ = false;  // write_final was called: no body byte may follow
    bool chunks_ended_ = false;  // the chunked body's end ("0" CRLF CRLF) is in pending_ or sent
    framing framing_ = framing::length;
    bool closing_ = false;
    std::string pending_;  // bytes for the stream, sent in one go when enough have gathered
    std::optional<write_error> error_;  // the first failure to send; nothing is sent after it
    std::shared_ptr<event_stream> stream_;
};

// The server's own reply to a request it refuses (400, 431 or 501), complete with "Connection: close"
// and, like every reply, a Date:
//   "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
//   "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n400 Bad Request"
std::string server_reply(int status);

}  // namespace tally::http
