#include "shell/json_reply.hpp"

namespace tally::shell {
namespace {

void set_status_and_type(context& c, int status) {
    c.set_status(status);
    http::header_map& h = c.writer().header();
    if (!h.contains("Content-Type")) h.set("Content-Type", json_content_type);
}

}  // namespace

void commit_bodyless_json(context& c, int status) {
    set_status_and_type(c, status);
    c.writer().commit();
}

void write_json_text(context& c, int status, const std::string& text) {
    set_status_and_type(c, status);
    // the text is the whole body: a chunked one ends in the same send as its last chunk
    if (auto written = c.writer().write_final(text); !written) {
        c.attach_error(std::move(written.error().text));
        c.abort();
    }
}

}  // namespace tally::shell
