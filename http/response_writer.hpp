#pragma once
// The interface through which a reply is written. The server gives one to each request; the shell
// wraps it in its own writer, and the file server writes through either.
//
// The rules a peer sees:
// - header() may change until write_header() is called; the map as it stands then is what is sent.
// - write_header(status) fixes the status and the headers. A status from 100 to 199 goes out at once
//   as an interim reply and write_header may be called again; any other status is final, and later
//   calls are ignored.
// - write(bytes) calls write_header(200) first when no final status was fixed, then hands the bytes
//   on as body. A failure to send (the peer went away) is given back as a write_error whose text
//   says what failed; bytes that cannot be sent yet are buffered, so a failure may show only at a
//   later write or never.
// - write_final(bytes) is write() for the body's last bytes: the server may send the end of the
//   body's framing with them, and refuses (sending nothing) any body bytes written after them.
// - write_file(fd, offset, length) is write() of a stretch of an open file; the server sends it
//   from the file, without copying it through memory where the framing allows.
// - abandon() cuts the reply short on the wire and closes the connection.

#include <cstdint>
#include <memory>
#include <string_view>

#include "http/event_stream.hpp"
#include "http/header_map.hpp"
#include "http/write_error.hpp"

namespace tally::http {

class response_writer {
public:
    virtual ~response_writer() = default;
    virtual header_map& header() = 0;
    virtual void write_header(int status) = 0;
    virtual write_result write(std::string_view bytes) = 0;

    // This default is write(bytes).
    virtual write_result write_final(std::string_view bytes) { return write(bytes); }

    // Fails with the first failed write, or when the file ends (or cannot be read) before `length`
    // bytes. This default reads the file in pieces of at most 32 KiB and writes each.
    virtual write_result write_file(int fd, std::uint64_t offset, std::uint64_t length);

    // The reply cannot be completed as it began (what it is made of changed or failed after its head
    // went out): nothing more of it is sent, not even the end of its framing, and the connection
    // closes, so that the peer sees a reply cut short rather than a whole one that is wrong. Later
    // writes fail. This default does nothing.
    virtual void abandon() {}

    // Makes the reply an event stream (event_stream.hpp; event_hub::open is the way in): its head
    // goes out now, and after the handler the connection carries the stream. Nothing else may be
    // written then. Gives nullptr when the reply cannot become one (its head went out, its status
    // allows no body, the request is a HEAD); this default always does.
    virtual std::shared_ptr<event_stream> start_event_stream(const event_stream::options&) { return nullptr; }
};

// The failure of a file that ends before the bytes a writer was asked to send from it.
write_error file_ended_early();

}  // namespace tally::http
