/*
 * Sends a stretch of a file through the virtual write(), piece by piece, for writers without a way
 * of their own.
 */
#include "http/response_writer.hpp"

#include "base/read_file.hpp"

namespace tally::http {

write_result response_writer::write_file(int fd, std::uint64_t offset, std::uint64_t length) {
    write_result failed;
    const std::uint64_t handed = base::read_pieces(fd, offset, length, [&](std::string_view piece) {
        failed = write(piece);
        return failed.has_value();
    });
    // Checked before the count, since stopping at a failed write can also leave it short.
    if (!failed) return failed;
    if (handed < length) return base::unexpected(file_ended_early());
    return {};
}

write_error file_ended_early() { return write_error{"http: the file ended before the bytes asked for"}; }

}  // namespace tally::http
