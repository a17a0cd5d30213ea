#pragma once
// A refused request's reply: a status with a small JSON object that says why, for a client to act on
// (`error`, a fixed code) and to show (`message`, a sentence):
//   {"error": "no-session", "message": "Log in first."}
// The chain is aborted: nothing after the refusing member runs.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "shell/context.hpp"

namespace tally::shell {

struct refusal {
    std::string Error;
    std::string Message;
    static constexpr auto json_fields() {
        return json::fields(json::field("error", &refusal::Error), json::field("message", &refusal::Message));
    }
    bool operator==(const refusal&) const = default;
};

void refuse(context& c, int status, std::string_view error, std::string_view message);

}  // namespace tally::shell
