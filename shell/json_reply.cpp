/*
 * Sends JSON replies through the context's writer, whole, without a body, or in pieces. Each way
 * sets status and type before the first byte leaves, and a failed write is attached as an error
 * and aborts the chain. The piecewise writer keeps two flags, one for whether the head was set and
 * one that makes later calls do nothing.
 */
#include "shell/json_reply.hpp"

namespace tally::shell {
namespace {

void set_status_and_type(context& c, int status) {
    c.set_status(status);
    http::header_map& h = c.writer().header();
    // A type that the handler set earlier is kept.
    if (!h.contains("Content-Type")) h.set("Content-Type", json_content_type);
}

}  // namespace

void commit_bodyless_json(context& c, int status) {
    set_status_and_type(c, status);
    c.writer().commit();
}

void write_json_text(context& c, int status, std::string_view text) {
    set_status_and_type(c, status);
    // the text is the whole body: a chunked one ends in the same send as its last chunk
    if (auto written = c.writer().write_final(text); !written) {
        c.attach_error(std::move(written.error().text));
        c.abort();
    }
}

bool json_pieces::write(std::string_view piece) {
    if (failed_) return false;
    if (!started_) set_status_and_type(c_, status_);
    started_ = true;
    if (auto written = c_.writer().write(piece); !written) {
        failed_ = true;
        c_.attach_error(std::move(written.error().text));
        c_.abort();
    }
    return !failed_;
}

void json_pieces::finish(std::string_view last) {
    if (failed_) return;
    // Nothing was sent yet, so this text is the entire reply and takes the one-write path.
    if (!started_) {
        write_json_text(c_, status_, last);
        started_ = true;
        return;
    }
    if (auto written = c_.writer().write_final(last); !written) {
        failed_ = true;
        c_.attach_error(std::move(written.error().text));
        c_.abort();
    }
}

void json_pieces::abandon(std::string why) {
    c_.attach_error(std::move(why));
    c_.writer().abandon();
    c_.abort();
    // Makes a later write return false and a later finish do nothing.
    failed_ = true;
}

}  // namespace tally::shell
