#pragma once
// The shell's writer of one reply, wrapped around the server's. It keeps the pending status (200 when
// the request starts), whether the reply is committed, and how many body bytes were written. Until
// commitment the status and the header map may change; commitment hands both to the server, once.
// Belongs to one request and its thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/response_writer.hpp"
#include "shell/mode.hpp"

namespace tally::shell {

class reply_writer final : public http::response_writer {
public:
    reply_writer(http::response_writer& server_reply, mode m) : reply_(server_reply), mode_(m) {}

    int status() const { return status_; }
    bool committed() const { return committed_; }
    std::size_t size() const { return size_; }

    // A code of 0 or below, or the pending one, changes nothing. After commitment nothing changes
    // either, and verbose mode says so.
    void set_status(int code);
    // Hands the pending status and the header map to the server, with no body yet; once only.
    void commit();

    http::header_map& header() override { return reply_.header(); }
    // What the file server and other writers of the platform call: it sets the pending status only,
    // so the layers still see and may change the status before anything is sent.
    void write_header(int code) override { set_status(code); }
    // Each commits first if needed.
    http::write_result write(std::string_view bytes) override;
    http::write_result write_final(std::string_view bytes) override;
    http::write_result write_file(int fd, std::uint64_t offset, std::uint64_t length) override;
    // Cuts the reply short and closes the connection (http::response_writer::abandon); the status
    // stays as it is.
    void abandon() override { reply_.abandon(); }
    // Commits the pending status and the header map as the stream's head (http::event_hub::open).
    std::shared_ptr<http::event_stream> start_event_stream(const http::event_stream::options& o) override {
        commit();
        return reply_.start_event_stream(o);
    }

private:
    http::response_writer& reply_;
    mode mode_;
    int status_ = 200;
    bool committed_ = false;
    std::size_t size_ = 0;
};

}  // namespace tally::shell
