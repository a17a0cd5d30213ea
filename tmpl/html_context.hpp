#pragma once
// Where in an HTML page a point of the template's output lies: in text, inside a tag, in an attribute
// value of some kind, in a script or style, in a string or comment there. The transition functions
// read template text and move the context along, the way a browser's parsers would. (The shell's
// request context is another thing altogether.)
#include <memory>
#include <string>
#include <string_view>

namespace tally::tmpl::detail {

struct node;

enum class html_state : unsigned char {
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

// A point of the page: what the browser would be reading there, and inside what.
struct html_context {
    html_state state = html_state::text;  // text, a tag, an attribute value, script, style, a comment...
    delim delimiter = delim::none;        // what ends the attribute value the point is in
    url_part url = url_part::none;        // where in a URL the point is
    js_ctx js_slash = js_ctx::regexp;     // in script: whether a '/' here starts a regexp or divides
    attr attribute = attr::none;          // the kind of attribute whose value holds the point
    element in_element = element::none;   // the script, style, textarea or title the point is in
    const node* from = nullptr;           // the break or continue that produced this context
    std::shared_ptr<escape_error> error;

    // Equal in everything but `from`: two contexts that a page cannot tell apart.
    bool equivalent(const html_context& o) const {
        return state == o.state && delimiter == o.delimiter && url == o.url && js_slash == o.js_slash &&
               attribute == o.attribute && in_element == o.in_element && error == o.error;
    }
    // A name for the template called in this context: the plain name in text.
    std::string mangle(const std::string& name) const;
    std::string describe() const;
};

html_context error_context(std::string description, const node* at = nullptr, int line = 0);
inline html_context in_state(html_state s) {
    html_context c;
    c.state = s;
    return c;
}

bool is_comment(html_state s);
bool is_in_script_literal(html_state s);

// Reads s from context c; returns the context after the part read and how many bytes that was
// (never 0 unless the context changed).
std::pair<html_context, std::size_t> context_after_text(html_context c, std::string_view s);

// The context a value takes where an action stands: "<a href={{.}}" is inside an unquoted value.
html_context nudge(html_context c);

}  // namespace tally::tmpl::detail
