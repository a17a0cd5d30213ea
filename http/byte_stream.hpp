#pragma once
// The two-way byte stream a connection is served over: a TCP socket in the server, a string in tests
// and the fuzz target. Blocking; one thread uses a stream at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "http/write_error.hpp"

namespace tally::http {

class byte_stream {
public:
    virtual ~byte_stream() = default;

    // Reads at least one byte and at most `size`, waiting as long as it takes. At the end of the
    // stream (the peer closed its side) it gives 0 with `at_end` set and ec clear.
    virtual std::size_t read_some(char* data, std::size_t size, bool& at_end, std::error_code& ec) = 0;

    // Waits until a read would not block, so that an idle connection holds no read buffer.
    virtual void wait_readable(std::error_code& ec) { ec.clear(); }

    // read_some() that gives up once `limit` passes with nothing come: 0 with `timed_out` set. In one
    // system call where it can, as the wait for a connection's next request is one per request. This
    // default waits as long as it takes.
    virtual std::size_t read_some_within(char* data, std::size_t size, std::chrono::milliseconds limit,
                                         bool& timed_out, bool& at_end, std::error_code& ec) {
        (void)limit;
        timed_out = false;
        return read_some(data, size, at_end, ec);
    }

    // Reads what has come, without waiting: at least one byte and at most `size`; 0 with `would_block`
    // set when nothing has come, or with `at_end` at the end of the stream. This default is
    // read_some(), for streams that never wait.
    virtual std::size_t read_available(char* data, std::size_t size, bool& would_block, bool& at_end,
                                       std::error_code& ec) {
        would_block = false;
        return read_some(data, size, at_end, ec);
    }

    // Writes every piece, in order, or fails saying what failed, for the peer's log. A socket gives up
    // once the peer has taken nothing for the send limit it was given.
    virtual write_result write_all(std::span<const std::string_view> pieces) = 0;

    // Sends as much of `bytes` as goes without waiting, and gives how much that was. This default is
    // write_all(), for streams that never wait.
    virtual base::expected<std::size_t, write_error> send_available(std::string_view bytes) {
        if (auto sent = write_all(std::span<const std::string_view>(&bytes, 1)); !sent)
            return base::unexpected(std::move(sent.error()));
        return bytes.size();
    }

    // Writes every piece of `before`, then `length` bytes of the open file `fd` from `offset`. Gives
    // how many of the file's bytes went out: fewer when the file ended or could not be read first.
    // Fails, saying what failed, only when the stream does. This default reads the file in pieces
    // and writes them; a socket sends from the file without copying it through memory.
    virtual base::expected<std::uint64_t, write_error> write_file(std::span<const std::string_view> before, int fd,
                                                                 std::uint64_t offset, std::uint64_t length);

    // The connection is done with: stop sending, and give the peer a moment to take the last reply
    // before anything it still sends could make the system reset the connection.
    virtual void close() {}
};

// A stream over fixed input that hands out at most `chunk` bytes per read (to exercise requests
// split anywhere) and collects everything written. With `pauses`, the peer pauses between its
// chunks for longer than a turn lingers and shorter than any limit: every other read_some_within()
// that waits less than a second times out having read nothing (so a turn parks there), while
// read_available() always has the next chunk.
class memory_stream final : public byte_stream {
public:
    explicit memory_stream(std::string input, std::size_t chunk = 1 << 16, bool pauses = false)
        : input_(std::move(input)), chunk_(chunk == 0 ? 1 : chunk), pauses_(pauses) {}

    std::size_t read_some(char* data, std::size_t size, bool& at_end, std::error_code& ec) override;
    std::size_t read_some_within(char* data, std::size_t size, std::chrono::milliseconds limit, bool& timed_out,
                                 bool& at_end, std::error_code& ec) override;
    write_result write_all(std::span<const std::string_view> pieces) override;
    void close() override { closed_ = true; }

    const std::string& output() const { return output_; }
    // How many times write_all was called: the sends a socket would have made.
    std::size_t sends() const { return sends_; }
    bool closed() const { return closed_; }

private:
    std::string input_;
    std::size_t pos_ = 0;
    std::size_t chunk_;
    bool pauses_;
    bool paused_last_ = false;
    std::string output_;
    std::size_t sends_ = 0;
    bool closed_ = false;
};

}  // namespace tally::http
