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

#include <string_view>
#include "http/header_map.hpp"
#include "http/write_error.hpp"

namespace tally::http {

class response_writer {
public:
    virtual ~response_writer() = default;
    virtual header_map& header() = 0;
    virtual void write_header(int status) = 0;
    virtual write_result write(std::string_view bytes) = 0;
};

}  // namespace tally::http
