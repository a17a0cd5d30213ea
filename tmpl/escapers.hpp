#pragma once
// The functions that make a value safe for one place in an HTML page. The escaper appends them to
// each action; each takes the action's value and returns text for its context.
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/value.hpp"

namespace tally::tmpl::detail {

// Replaced values of filters that refuse what they were given.
inline constexpr std::string_view filter_failsafe = "ZgotmplZ";

// The text of the operands: one string as it is; otherwise their printed form, without nils.
std::string stringify(const std::vector<value>& args);

std::string html_escape(std::string_view s);            // text and quoted attribute values
std::string html_nospace_escape(std::string_view s);    // unquoted attribute values
std::string html_name_filter(std::string_view s);       // an attribute name
std::string url_filter(std::string_view s);             // the start of a URL: http, https, mailto or relative
std::string url_normalize(std::string_view s);          // a URL outside its query: %-encode what must be
std::string url_escape(std::string_view s);             // inside a query or fragment: %-encode all reserved
std::string srcset_escape(std::string_view s);
std::string js_value_escape(const std::vector<value>& args);  // a JavaScript value
std::string js_string_escape(std::string_view s);       // inside a JavaScript string literal
std::string js_regexp_escape(std::string_view s);       // inside a JavaScript regular expression literal
std::string css_escape(std::string_view s);             // inside a CSS string or url(...)
std::string css_value_filter(std::string_view s);       // a CSS value or identifier

// The built-in js and urlquery functions (html is base::escape_html).
std::string text_js_escape(std::string_view s);
std::string query_escape(std::string_view s);

// CSS escapes decoded, as the browser's CSS parser reads them.
std::string decode_css(std::string_view s);
// HTML character references decoded, as the browser reads an attribute value.
std::string unescape_html(std::string_view s);

// Parts of the escaper's HTML/JS/CSS reading that the functions above share.
enum class content_type { plain, css, html, html_attr, js, js_str, url, srcset, unsafe };
content_type attr_type(std::string_view lower_name);
bool is_js_ident_part(char32_t r);
bool is_css_nmchar(char32_t r);
bool is_safe_url(std::string_view s);

}  // namespace tally::tmpl::detail
