/*
 * Holds back the status until the first body write or an explicit commit, then passes body bytes
 * straight to the server's writer. Every write goes through commit(), so the head precedes the
 * body.
 */
#include "shell/reply_writer.hpp"

#include "shell/notices.hpp"

namespace tally::shell {

void reply_writer::set_status(int code) {
    if (code <= 0 || code == status_) return;
    if (committed_) {
        if (mode_ == mode::verbose) notice_status_after_commit(status_, code);
        return;
    }
    status_ = code;
}

void reply_writer::commit() {
    if (committed_) return;
    // Makes later calls return early, so the server gets the head once.
    committed_ = true;
    reply_.write_header(status_);
}

http::write_result reply_writer::write(std::string_view bytes) {
    commit();
    size_ += bytes.size();
    return reply_.write(bytes);
}

http::write_result reply_writer::write_final(std::string_view bytes) {
    commit();
    size_ += bytes.size();
    return reply_.write_final(bytes);
}

http::write_result reply_writer::write_file(int fd, std::uint64_t offset, std::uint64_t length) {
    commit();
    size_ += length;
    return reply_.write_file(fd, offset, length);
}

}  // namespace tally::shell
