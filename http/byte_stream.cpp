/*
 * Holds the fallback way to send a file, a read-and-write loop over write_all(), and the in-memory
 * stream, whose reads move one cursor through fixed input while its writes gather in a string.
 */
#include "http/byte_stream.hpp"

#include <algorithm>
#include <cstring>

#include "base/read_file.hpp"

namespace tally::http {

base::expected<std::uint64_t, write_error> byte_stream::write_file(std::span<const std::string_view> before, int fd,
                                                                 std::uint64_t offset, std::uint64_t length) {
    if (auto sent = write_all(before); !sent) return base::unexpected(std::move(sent.error()));
    write_result failed;
    // `failed` keeps the write's error, as the count alone cannot tell a short file from a broken
    // stream.
    const std::uint64_t sent = base::read_pieces(fd, offset, length, [&](std::string_view piece) {
        failed = write_all(std::span<const std::string_view>(&piece, 1));
        return failed.has_value();
    });
    if (!failed) return base::unexpected(std::move(failed.error()));
    return sent;
}

std::size_t memory_stream::read_some(char* data, std::size_t size, bool& at_end, std::error_code& ec) {
    ec.clear();
    at_end = false;
    if (pos_ >= input_.size()) {
        at_end = true;
        return 0;
    }
    // With a chunk of 7 and 10 bytes left, large reads give 7, then 3, then the end.
    std::size_t n = std::min({size, chunk_, input_.size() - pos_});
    std::memcpy(data, input_.data() + pos_, n);
    pos_ += n;
    return n;
}

std::size_t memory_stream::read_some_within(char* data, std::size_t size, std::chrono::milliseconds limit,
                                           bool& timed_out, bool& at_end, std::error_code& ec) {
    // A pause is never followed by another, so a retry progresses; exhausted input reports its end
    // at once.
    timed_out = pauses_ && limit < std::chrono::seconds(1) && !paused_last_ && pos_ < input_.size();
    paused_last_ = timed_out;
    if (timed_out) {
        at_end = false;
        ec.clear();
        return 0;
    }
    return read_some(data, size, at_end, ec);
}

write_result memory_stream::write_all(std::span<const std::string_view> pieces) {
    // Counted per call, however many pieces it carries.
    ++sends_;
    for (std::string_view p : pieces) output_.append(p);
    return {};
}

}  // namespace tally::http
