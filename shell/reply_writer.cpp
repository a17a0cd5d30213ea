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
    committed_ = true;
    reply_.write_header(status_);
}

http::write_result reply_writer::write(std::string_view bytes) {
    commit();
    size_ += bytes.size();
    return reply_.write(bytes);
}

}  // namespace tally::shell
