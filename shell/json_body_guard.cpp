#include "shell/json_body_guard.hpp"

#include "http/media_type.hpp"
#include "shell/refusal.hpp"

namespace tally::shell {

handler make_json_body_guard() {
    return [](context& c) {
        // two Content-Type fields are no one type: refused as none
        const http::header_map::values* types = c.request().headers.all("Content-Type");
        if (types != nullptr && types->size() == 1 && http::media_type_essence(types->front()) == "application/json")
            return;
        refuse(c, 415, "not-json", "The request body must be sent as application/json.");
    };
}

}  // namespace tally::shell
