#pragma once
// Parse one text as template "t" and render it, for tables of source and expected result.
#include <string>

#include "tmpl/template_set.hpp"

namespace tally::tmpl::testing {

struct rendered {
    std::string out;
    std::string err;  // empty on success; the parse error or the execution error otherwise
};

inline rendered render(const std::string& text) {
    template_set set;
    auto parsed = set.parse("t", text);
    if (!parsed) return {"", parsed.error().text};
    rendered r;
    auto done = set.execute("t", [&](std::string_view piece) {
        r.out.append(piece);
        return true;
    });
    if (!done) r.err = done.error().text;
    return r;
}

inline std::string parse_error(const std::string& text) {
    template_set set;
    auto parsed = set.parse("t", text);
    return parsed ? std::string("(parsed)") : parsed.error().text;
}

}  // namespace tally::tmpl::testing
