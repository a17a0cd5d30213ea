#pragma once
// An accepted TCP connection as the byte stream it is served over, on the socket calls themselves:
// Asio keeps a record for every socket it has known for as long as the process runs, which a flood of
// connections would leave behind. Blocking; one thread at a time uses it.

#include <chrono>
#include <string>

#include "base/unique_fd.hpp"
#include "http/byte_stream.hpp"

namespace tally::http {

class socket_stream final : public byte_stream {
public:
    // `local` and `remote` ("127.0.0.1:8080") name the two ends in write failures.
    socket_stream(base::unique_fd socket, std::string local, std::string remote)
        : socket_(std::move(socket)), local_(std::move(local)), remote_(std::move(remote)) {}

    std::size_t read_some(char* data, std::size_t size, bool& at_end, std::error_code& ec) override;
    void wait_readable(std::error_code& ec) override;
    // The socket's receive timeout is set to `limit` the first time (and whenever `limit` changes);
    // read_some() then waits on through it, a wake-up for each `limit` that passes.
    std::size_t read_some_within(char* data, std::size_t size, std::chrono::milliseconds limit, bool& timed_out,
                                 bool& at_end, std::error_code& ec) override;
    std::size_t read_available(char* data, std::size_t size, bool& would_block, bool& at_end,
                               std::error_code& ec) override;
    // Fails with "write tcp <local>-><remote>: write: i/o timeout" when the peer takes nothing for the
    // send limit.
    write_result write_all(std::span<const std::string_view> pieces) override;
    base::expected<std::size_t, write_error> send_available(std::string_view bytes) override;
    // How long a send may wait for the peer to take any byte (the socket's send timeout); without
    // one it waits as long as it takes.
    void set_send_limit(std::chrono::milliseconds limit);
    // The pieces go with MSG_MORE, so that they leave in the same segments as the file's first bytes.
    // The send limit holds for the file's bytes too.
    base::expected<std::uint64_t, write_error> write_file(std::span<const std::string_view> before, int fd,
                                                         std::uint64_t offset, std::uint64_t length) override;
    // Half-closes, then reads and drops what the peer still sends for a short while (at most 1 MiB and
    // 500 ms), so that data it sent before it saw our end does not make the system reset the
    // connection and destroy the reply in flight.
    void close() override;

    int native_handle() const { return socket_.get(); }
    // Gives the socket up to a new owner (an event stream), unclosed; the stream is done with.
    base::unique_fd release() { return std::move(socket_); }

private:
    write_error write_failure(int errno_value) const;

    // One receive, EINTR retried: the bytes, or -1 with errno.
    ssize_t receive(char* data, std::size_t size, int flags = 0);
    // The failure of a send that returned -1 with `errno_value`: a timeout when the send limit passed.
    write_error send_failure(int errno_value) const;

    base::unique_fd socket_;
    std::string local_;
    std::string remote_;
    std::chrono::milliseconds receive_timeout_{0};  // 0: none set
    bool send_limited_ = false;
};

}  // namespace tally::http
