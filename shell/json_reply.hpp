#pragma once
// The JSON reply: a status and a value written as indented JSON in one write.

#include <string>

#include "http/status_text.hpp"
#include "json/write.hpp"
#include "shell/context.hpp"

namespace tally::shell {

inline constexpr const char* json_content_type = "application/json; charset=utf-8";

// A failed write is attached with kind plain, so it shows in the log line, and the chain is aborted.
void write_json_text(context& c, int status, const std::string& text);
void commit_bodyless_json(context& c, int status);

template <class V>
void json_reply(context& c, int status, const V& value) {
    if (!http::status_allows_body(status)) {
        commit_bodyless_json(c, status);
        return;
    }
    write_json_text(c, status, json::to_indented(value));
}

}  // namespace tally::shell
