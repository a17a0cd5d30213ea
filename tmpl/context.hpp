#pragma once
// Where in an HTML page a point of the template's output lies: in text, inside a tag, in an attribute
// value of some kind, in a script or style, in a string or comment there. The transition functions
// read template text and move the context along, the way a browser's parsers would.
#include <memory>
#include <string>
#include <string_view>

namespace tally::tmpl::detail {

struct node;

enum class state : unsigned char {
    text, tag, attr_name, after_name, before_value, html_cmt, rcdata, attr, url, srcset,
    js, js_dq_str, js_sq_str, js_bq_str, js_regexp, js_block_cmt, js_line_cmt, js_html_open_cmt,
    js_html_close_cmt, css, css_dq_str, css_sq_str, css_dq_url, css_sq_url, css_url, css_block_cmt,
    css_line_cmt, error, dead,
};
enum class delim : unsigned char { none, double_quote, single_quote, space_or_tag_end };
enum class url_part : unsigned char { none, pre_query, query_or_frag, unknown };
enum class js_ctx : unsigned char { regexp, div_op, unknown };
enum class attr : unsigned char { none, script, script_type, style, url, srcset };
enum class element : unsigned char { none, script, style, textarea, title };

// An escaping failure: what went wrong and where.
// The location is kept as text: the node it names may belong to a trial copy that is gone by the
// time the error is reported.
struct escape_error {
    std::string description;
    std::string where;  // "file:line:col" of the node it concerns, when known
    int line = 0;
};

struct context {
    state st = state::text;
    delim dl = delim::none;
    url_part up = url_part::none;
    js_ctx jc = js_ctx::regexp;
    attr at = attr::none;
    element el = element::none;
    const node* n = nullptr;  // the break or continue that produced this context
    std::shared_ptr<escape_error> err;

    bool eq(const context& o) const {
        return st == o.st && dl == o.dl && up == o.up && jc == o.jc && at == o.at && el == o.el && err == o.err;
    }
    // A name for the template called in this context: the plain name in text.
    std::string mangle(const std::string& name) const;
    std::string describe() const;
};

context error_context(std::string description, const node* at = nullptr, int line = 0);
inline context in_state(state s) {
    context c;
    c.st = s;
    return c;
}

bool is_comment(state s);
bool is_in_script_literal(state s);

// Reads s from context c; returns the context after the part read and how many bytes that was
// (never 0 unless the context changed).
std::pair<context, std::size_t> context_after_text(context c, std::string_view s);

// The context a value takes where an action stands: "<a href={{.}}" is inside an unquoted value.
context nudge(context c);

}  // namespace tally::tmpl::detail
