#pragma once
// The JSON reply: a status and a value written as indented JSON in one write.

#include <string>

#include "json/write.hpp"
#include "shell/context.hpp"

namespace tally::shell {

inline constexpr const char* json_content_type = "application/json; charset=utf-8";

// 1xx, 204 and 304 carry no body.
constexpr bool body_allowed_for(int status) { return !(status >= 100 && status <= 199) && status != 204 && status != 304; }

// A failed write is attached with kind plain, so it shows in the log line, and the chain is aborted.
void write_json_text(context& c, int status, const std::string& text);
void commit_bodyless_json(context& c, int status);

template <class V>
void json_reply(context& c, int status, const V& value) {
    if (!body_allowed_for(status)) {
        commit_bodyless_json(c, status);
        return;
    }
    write_json_text(c, status, json::to_indented(value));
}

}  // namespace tally::shell
