/*
 * Follows HTML, with the CSS, JavaScript and URLs inside it, and works out the parser context in
 * which a piece of text ends. context_after_text looks for the end of a special element or
 * attribute value, then transition hands the piece to the t_ function for the current state. Each
 * step returns a new context and the count of bytes read; when that is less than the piece, the
 * rest must be read again from the new context. Contexts travel by value. A failure is itself a
 * context, in the error state, which takes in any text after it.
 */
#include "tmpl/html_context.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "tmpl/ast.hpp"
#include "tmpl/escapers.hpp"
#include "tmpl/strconv.hpp"
#include "tmpl/unicode.hpp"

namespace tally::tmpl::detail {

namespace {

// The enumerator's value is the index, so the table must keep the order and length of html_state.
// A new state needs an entry here and in the table in mangle; without it names shift or the read
// goes past the end.
const char* state_name(html_state s) {
    static const char* names[] = {
        "text", "tag", "attribute name", "after attribute name", "before attribute value", "HTML comment",
        "RCDATA", "attribute value", "URL", "srcset", "JS", "JS double-quoted string", "JS single-quoted string",
        "JS template literal", "JS regexp", "JS block comment", "JS line comment", "JS HTML open comment",
        "JS HTML close comment", "CSS", "CSS double-quoted string", "CSS single-quoted string",
        "CSS double-quoted url", "CSS single-quoted url", "CSS url", "CSS block comment", "CSS line comment",
        "error", "dead"};
    return names[static_cast<int>(s)];
}
const char* delim_name(delim d) {
    static const char* names[] = {"none", "double quote", "single quote", "space or tag end"};
    return names[static_cast<int>(d)];
}
const char* url_part_name(url_part u) {
    static const char* names[] = {"none", "pre-query", "query or fragment", "unknown"};
    return names[static_cast<int>(u)];
}
const char* js_ctx_name(js_ctx j) {
    static const char* names[] = {"regexp", "division", "unknown"};
    return names[static_cast<int>(j)];
}
const char* attr_name(attr a) {
    static const char* names[] = {"none", "script", "script type", "style", "URL", "srcset"};
    return names[static_cast<int>(a)];
}
const char* element_name(element e) {
    static const char* names[] = {"none", "script", "style", "textarea", "title"};
    return names[static_cast<int>(e)];
}

using base::to_lower;

// Gives s.size() when nothing but blanks remain. The callers test for that before they look at
// s[i].
std::size_t eat_white_space(std::string_view s, std::size_t i) {
    for (std::size_t j = i; j < s.size(); ++j) {
        switch (s[j]) {
        case ' ': case '\t': case '\n': case '\f': case '\r': break;
        default: return j;
        }
    }
    return s.size();
}

// The first 32 characters of `s`, quoted, for error texts.
std::string quote32(std::string_view s) { return base::quoted(base::utf8_prefix(s, 32)); }

// The largest j such that s[i, j) is an attribute name, or an error.
std::pair<std::size_t, std::shared_ptr<escape_error>> eat_attr_name(std::string_view s, std::size_t i) {
    // The name may be empty, when s[i] is already a blank, "=" or ">"; t_tag checks for that. On
    // an error the position is 0 and means nothing, so the pointer must be tested first.
    for (std::size_t j = i; j < s.size(); ++j) {
        switch (s[j]) {
        case ' ': case '\t': case '\n': case '\f': case '\r': case '=': case '>':
            return {j, nullptr};
        case '\'': case '"': case '<':
            return {0, std::make_shared<escape_error>(escape_error{
                           base::quoted(s.substr(j, 1)) + " in attribute name: " + quote32(s), "", 0})};
        default:
            break;
        }
    }
    return {s.size(), nullptr};
}

// A returned position equal to i means that no tag name starts here, which is how t_text tells "a
// < b" from a tag. Names outside the four special ones give element::none but still move the
// position.
std::pair<std::size_t, element> eat_tag_name(std::string_view s, std::size_t i) {
    if (i == s.size() || !base::is_alpha(s[i])) return {i, element::none};
    std::size_t j = i + 1;
    while (j < s.size()) {
        char x = s[j];
        if (base::is_alnum(x)) {
            ++j;
            continue;
        }
        // "x-y" and "x:y" but not "x-", "-y" or "x--y"
        if ((x == ':' || x == '-') && j + 1 < s.size() && base::is_alnum(s[j + 1])) {
            // Both the separator and the character after it are taken, so a name does not end in a
            // separator: "x-y" is read whole, while "x-" stops after the x.
            j += 2;
            continue;
        }
        break;
    }
    std::string name = to_lower(s.substr(i, j - i));
    element e = element::none;
    if (name == "script") e = element::script;
    else if (name == "style") e = element::style;
    else if (name == "textarea") e = element::textarea;
    else if (name == "title") e = element::title;
    return {j, e};
}

// The state that follows the ">" of a start tag. Script and style bodies are read as code,
// textarea and title as text without tags.
html_state element_content(element e) {
    switch (e) {
    case element::script: return html_state::js;
    case element::style: return html_state::css;
    case element::textarea:
    case element::title: return html_state::rcdata;
    default: return html_state::text;
    }
}

// The state at the first character of a value. A script's type attribute falls under the default
// and is read as a plain value; context_after_text judges it when it ends.
html_state attr_start(attr a) {
    switch (a) {
    case attr::script: return html_state::js;
    case attr::style: return html_state::css;
    case attr::url: return html_state::url;
    case attr::srcset: return html_state::srcset;
    default: return html_state::attr;
    }
}

using result = std::pair<html_context, std::size_t>;

result t_text(html_context c, std::string_view s) {
    std::size_t k = 0;
    for (;;) {
        std::size_t i = s.find('<', k);
        // A "<" as the last byte, like "</" at the end below, cannot be told from plain text yet,
        // so the context stays as it was.
        if (i == std::string_view::npos || i + 1 == s.size()) return {c, s.size()};
        if (s.substr(i).starts_with("<!--")) return {in_state(html_state::html_cmt), i + 4};
        ++i;
        bool end = false;
        if (s[i] == '/') {
            if (i + 1 == s.size()) return {c, s.size()};
            end = true;
            ++i;
        }
        auto [j, e] = eat_tag_name(s, i);
        if (j != i) {
            // An end tag opens no special content. Without this, the ">" of "</script>" would lead
            // back into JavaScript.
            if (end) e = element::none;
            html_context t;
            t.state = html_state::tag;
            t.in_element = e;
            return {t, j};
        }
        k = j;
    }
}

result t_tag(html_context c, std::string_view s) {
    std::size_t i = eat_white_space(s, 0);
    if (i == s.size()) return {c, s.size()};
    if (s[i] == '>') {
        html_context t;
        t.state = element_content(c.in_element);
        // The element is kept while its body is read, because t_special_tag_end needs it to know
        // which end tag to look for.
        t.in_element = c.in_element;
        return {t, i + 1};
    }
    auto [j, err] = eat_attr_name(s, i);
    if (err) {
        html_context e;
        e.state = html_state::error;
        e.error = err;
        return {e, s.size()};
    }
    // Blanks and ">" are already dealt with, so an empty name means a "=" with no name before it,
    // as in "<a =x>". A "/" passes as a name: in "<br/>" it is read as an attribute without a
    // value, and the ">" then ends the tag.
    if (i == j)
        return {error_context("expected space, attr name, or end of tag, but got " + base::quoted(s.substr(i))), s.size()};
    std::string name = to_lower(s.substr(i, j - i));
    attr a = attr::none;
    // The type of a script is kept apart from other attributes, since its value decides whether
    // the body is JavaScript at all.
    if (c.in_element == element::script && name == "type") {
        a = attr::script_type;
    } else {
        switch (attr_type(name)) {
        case content_type::url: a = attr::url; break;
        case content_type::css: a = attr::style; break;
        case content_type::js: a = attr::script; break;
        case content_type::srcset: a = attr::srcset; break;
        default: break;
        }
    }
    html_context t;
    // A name that runs up to the end of the text may go on in what follows, so the state stays
    // inside it. With a character after it the name is known to be complete.
    t.state = j == s.size() ? html_state::attr_name : html_state::after_name;
    t.in_element = c.in_element;
    t.attribute = a;
    return {t, j};
}

result t_attr_name(html_context c, std::string_view s) {
    auto [i, err] = eat_attr_name(s, 0);
    if (err) {
        html_context e;
        e.state = html_state::error;
        e.error = err;
        return {e, s.size()};
    }
    // Nothing need be read here: when the name ends at once, the count is 0 and the change of
    // state is the progress.
    if (i != s.size()) c.state = html_state::after_name;
    return {c, i};
}

// Blanks may stand between the name and its "=", and they leave the state as it is. In "checked>"
// there is no "=", so the ">" stays unread for t_tag.
result t_after_name(html_context c, std::string_view s) {
    std::size_t i = eat_white_space(s, 0);
    if (i == s.size()) return {c, s.size()};
    if (s[i] != '=') {
        // the tag ends, or the attribute had no value
        c.state = html_state::tag;
        return {c, i};
    }
    c.state = html_state::before_value;
    return {c, i + 1};
}

result t_before_value(html_context c, std::string_view s) {
    std::size_t i = eat_white_space(s, 0);
    if (i == s.size()) return {c, s.size()};
    // Without an opening quote the value begins at this very character, and a blank or ">" will
    // end it. The attribute stays in the context, where context_after_text uses it to recognise a
    // script's type.
    delim d = delim::space_or_tag_end;
    if (s[i] == '\'') {
        d = delim::single_quote;
        ++i;
    } else if (s[i] == '"') {
        d = delim::double_quote;
        ++i;
    }
    c.state = attr_start(c.attribute);
    c.delimiter = d;
    return {c, i};
}

result t_html_cmt(html_context c, std::string_view s) {
    std::size_t i = s.find("-->");
    if (i != std::string_view::npos) return {html_context{}, i + 3};
    return {c, s.size()};
}

// The position of an end tag "</tag" followed by a separator, case-insensitively.
std::size_t index_tag_end(std::string_view s, std::string_view tag) {
    // res counts the bytes already dropped from the front of s, so res + i is a position in the
    // whole text. In "a</b></script>" the first "</" is no match and leaves res at 3; the next
    // lies 2 further on, giving 5. tag must be in lower case, because only the text is lowered.
    std::size_t res = 0;
    while (!s.empty()) {
        std::size_t i = s.find("</");
        if (i == std::string_view::npos) return std::string_view::npos;
        s.remove_prefix(i + 2);
        if (tag.size() <= s.size() && to_lower(s.substr(0, tag.size())) == tag) {
            s.remove_prefix(tag.size());
            // The separator is required, so "</scripts>" does not end a script, nor does a
            // "</script" with nothing after it in this text.
            if (!s.empty() && std::string_view("> \t\n\f/").find(s[0]) != std::string_view::npos) return res + i;
            res += tag.size();
        }
        res += i + 2;
    }
    return std::string_view::npos;
}

// The count returned is the place of the end tag, or the full size when there is none; no text is
// read here. The context beside it is the one that holds from the end tag on, so it applies once
// that place is reached.
result t_special_tag_end(html_context c, std::string_view s) {
    if (c.in_element != element::none) {
        // an end tag inside a script's literal or comment is escaped, not obeyed
        if (c.in_element == element::script && (is_in_script_literal(c.state) || is_comment(c.state))) return {c, s.size()};
        std::string_view tag = c.in_element == element::script ? "script" : c.in_element == element::style ? "style"
                             : c.in_element == element::textarea ? "textarea" : "title";
        std::size_t i = index_tag_end(s, tag);
        if (i != std::string_view::npos) return {html_context{}, i};
    }
    return {c, s.size()};
}

// A plain value has no inner structure to follow; context_after_text finds its end.
result t_attr(html_context c, std::string_view s) { return {c, s.size()}; }

result t_url(html_context c, std::string_view s) {
    // The part moves forward only: text that is not blank turns none into pre_query, and a "#" or
    // "?" turns any part into query_or_frag. "/search?q=" ends in the latter, and more text leaves
    // it there.
    if (s.find_first_of("#?") != std::string_view::npos)
        c.url = url_part::query_or_frag;
    else if (s.size() != eat_white_space(s, 0) && c.url == url_part::none)
        c.url = url_part::pre_query;
    return {c, s.size()};
}

// Tells what a "/" after this text would be, judged by the last token: after "x =" or "return" a
// regexp can start, after "x" or ")" it divides. Text of nothing but white space decides nothing
// and passes on the earlier answer.
js_ctx next_js_ctx(std::string_view s, js_ctx preceding) {
    // drop trailing JavaScript white space, U+2028 and U+2029 among it
    for (;;) {
        if (s.empty()) return preceding;
        char c = s.back();
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
            s.remove_suffix(1);
            continue;
        }
        if (s.size() >= 3 && s.ends_with("\xE2\x80\xA8")) {
            s.remove_suffix(3);
            continue;
        }
        if (s.size() >= 3 && s.ends_with("\xE2\x80\xA9")) {
            s.remove_suffix(3);
            continue;
        }
        break;
    }
    std::size_t n = s.size();
    char c = s[n - 1];
    switch (c) {
    case '+': case '-': {
        // The length of the run of equal signs decides: "i++" has two, a complete operator after
        // an operand, so a slash divides. "a +" has one, which still waits for an operand, so a
        // slash starts a regexp.
        std::size_t start = n - 1;
        while (start > 0 && s[start - 1] == c) --start;
        // an odd run ends in a binary or unary operator: "---" is "-- -"
        if (((n - start) & 1) == 1) return js_ctx::regexp;
        return js_ctx::div_op;
    }
    case '.':
        // A dot after a digit ends a number such as "1.", which can be divided.
        if (n != 1 && s[n - 2] >= '0' && s[n - 2] <= '9') return js_ctx::div_op;
        return js_ctx::regexp;
    case ',': case '<': case '>': case '=': case '*': case '%': case '&': case '|': case '^': case '?':
    case '!': case '~': case '(': case '[': case ':': case ';': case '{': case '}':
        return js_ctx::regexp;
    default: {
        // Walks back over the last identifier to compare it whole, so "return" matches and
        // "myreturn" does not. After a closing bracket such as ")" the word is empty, matches no
        // keyword, and the answer is division.
        std::size_t j = n;
        while (j > 0 && is_js_ident_part(static_cast<unsigned char>(s[j - 1]))) --j;
        std::string_view word = s.substr(j);
        for (std::string_view kw : {"break", "case", "continue", "delete", "do", "else", "finally", "in",
                                    "instanceof", "return", "throw", "try", "typeof", "void"})
            if (word == kw) return js_ctx::regexp;
        return js_ctx::div_op;
    }
    }
}

result t_js(html_context c, std::string_view s) {
    // Reads up to the first character that could open a literal or a comment and one token there,
    // then returns; later tokens take further calls. The text before that character settles the
    // meaning of a slash first, as the "/" case depends on it.
    std::size_t i = s.find_first_of("\"`'/<-#");
    if (i == std::string_view::npos) {
        c.js_slash = next_js_ctx(s, c.js_slash);
        return {c, s.size()};
    }
    c.js_slash = next_js_ctx(s.substr(0, i), c.js_slash);
    switch (s[i]) {
    case '"': c.state = html_state::js_dq_str; c.js_slash = js_ctx::regexp; break;
    case '\'': c.state = html_state::js_sq_str; c.js_slash = js_ctx::regexp; break;
    case '`': c.state = html_state::js_bq_str; c.js_slash = js_ctx::regexp; break;
    case '/':
        if (i + 1 < s.size() && s[i + 1] == '/') {
            c.state = html_state::js_line_cmt;
            // i is left on the last character of the token, since the return at the end adds one.
            // The longer tokens below do the same.
            ++i;
        } else if (i + 1 < s.size() && s[i + 1] == '*') {
            c.state = html_state::js_block_cmt;
            ++i;
        } else if (c.js_slash == js_ctx::regexp) {
            c.state = html_state::js_regexp;
        } else if (c.js_slash == js_ctx::div_op) {
            // The slash was a division and needs an operand next, so another slash would start a
            // regexp.
            c.js_slash = js_ctx::regexp;
        } else {
            return {error_context("'/' could start a division or regexp: " + quote32(s.substr(i))), s.size()};
        }
        break;
    case '<':
        if (i + 3 < s.size() && s.substr(i, 4) == "<!--") {
            c.state = html_state::js_html_open_cmt;
            i += 3;
        }
        break;
    case '-':
        if (i + 2 < s.size() && s.substr(i, 3) == "-->") {
            c.state = html_state::js_html_close_cmt;
            i += 2;
        }
        break;
    case '#':
        if (i + 1 < s.size() && s[i + 1] == '!') {
            c.state = html_state::js_line_cmt;
            ++i;
        }
        break;
    default:
        break;
    }
    return {c, i + 1};
}

// Reads strings, template literals and regexps up to their closing character, then returns to
// JavaScript. A finished literal is an operand, so the next slash is set to mean division.
result t_js_delimited(html_context c, std::string_view s) {
    std::string_view specials = "\\\"";
    switch (c.state) {
    case html_state::js_sq_str: specials = "\\'"; break;
    case html_state::js_bq_str: specials = "`\\"; break;
    case html_state::js_regexp: specials = "\\/[]"; break;
    default: break;
    }
    std::size_t k = 0;
    bool in_charset = false;
    for (;;) {
        std::size_t i = s.find_first_of(specials, k);
        if (i == std::string_view::npos) break;
        switch (s[i]) {
        case '\\':
            // The character after a backslash is skipped unseen, so an escaped quote does not end
            // the string. If the text ends on the backslash, that character is unknown, and this
            // is an error.
            ++i;
            if (i == s.size()) return {error_context("unfinished escape sequence in JS string: " + base::quoted(s)), s.size()};
            break;
        case '[':
            // "[" is among the specials for regexps only. Within brackets a slash is an ordinary
            // character: in "/[/]/" the second slash is passed over and the third ends the regexp.
            in_charset = true;
            break;
        case ']':
            in_charset = false;
            break;
        case '/':
            // "</script" inside a regexp does not end it: the text is escaped to "\x3C/script" instead
            if (i > 0 && i + 7 <= s.size() && to_lower(s.substr(i - 1, 8)) == "</script") {
                ++i;
            } else if (!in_charset) {
                c.state = html_state::js;
                c.js_slash = js_ctx::div_op;
                return {c, i + 1};
            }
            break;
        default:
            if (!in_charset) {
                c.state = html_state::js;
                c.js_slash = js_ctx::div_op;
                return {c, i + 1};
            }
        }
        k = i + 1;
    }
    // The bracket flag is local and has no place in the context, so a text that ends inside
    // brackets could not be resumed correctly.
    if (in_charset) return {error_context("unfinished JS regexp charset: " + base::quoted(s)), s.size()};
    return {c, s.size()};
}

result t_block_cmt(html_context c, std::string_view s) {
    std::size_t i = s.find("*/");
    if (i == std::string_view::npos) return {c, s.size()};
    c.state = c.state == html_state::js_block_cmt ? html_state::js : html_state::css;
    return {c, i + 2};
}

result t_line_cmt(html_context c, std::string_view s) {
    std::size_t i;
    html_state end_state;
    if (c.state == html_state::css_line_cmt) {
        i = s.find_first_of("\n\f\r");
        end_state = html_state::css;
    } else {
        i = s.find_first_of("\n\r");
        // find gives npos, the largest size, for a separator that is absent, so min and the
        // comparison pick the earliest terminator that is really there.
        std::size_t ls = std::min(s.find("\xE2\x80\xA8"), s.find("\xE2\x80\xA9"));
        if (ls < i) i = ls;
        end_state = html_state::js;
    }
    if (i == std::string_view::npos) return {c, s.size()};
    c.state = end_state;
    // the line terminator is not part of the comment
    return {c, i};
}

// kw must be in lower case. The character before it must not belong to a CSS name, so "myurl(" is
// not taken for "url(".
bool ends_with_css_keyword(std::string_view b, std::string_view kw) {
    if (b.size() < kw.size()) return false;
    std::size_t i = b.size() - kw.size();
    if (i != 0 && is_css_nmchar(base::decode_last_utf8(b.substr(0, i)).code)) return false;
    return to_lower(b.substr(i)) == kw;
}

result t_css(html_context c, std::string_view s) {
    std::size_t k = 0;
    for (;;) {
        std::size_t i = s.find_first_of("(\"'/", k);
        if (i == std::string_view::npos) return {c, s.size()};
        switch (s[i]) {
        // Only "url" before the bracket, with or without blanks between, opens a URL; others, as
        // in "rgb(", are passed over. Blanks after the bracket are skipped to see whether a quote
        // follows. When the text ends there, the URL counts as unquoted.
        case '(': {
            std::string_view p = s.substr(0, i);
            while (!p.empty() && std::string_view("\t\n\f\r ").find(p.back()) != std::string_view::npos) p.remove_suffix(1);
            if (ends_with_css_keyword(p, "url")) {
                std::size_t j = i + 1;
                while (j < s.size() && std::string_view("\t\n\f\r ").find(s[j]) != std::string_view::npos) ++j;
                if (j != s.size() && s[j] == '"') {
                    c.state = html_state::css_dq_url;
                    ++j;
                } else if (j != s.size() && s[j] == '\'') {
                    c.state = html_state::css_sq_url;
                    ++j;
                } else {
                    c.state = html_state::css_url;
                }
                return {c, j};
            }
            break;
        }
        case '/':
            if (i + 1 < s.size()) {
                if (s[i + 1] == '/') {
                    c.state = html_state::css_line_cmt;
                    return {c, i + 2};
                }
                if (s[i + 1] == '*') {
                    c.state = html_state::css_block_cmt;
                    return {c, i + 2};
                }
            }
            break;
        case '"':
            c.state = html_state::css_dq_str;
            return {c, i + 1};
        case '\'':
            c.state = html_state::css_sq_str;
            return {c, i + 1};
        default:
            break;
        }
        k = i + 1;
    }
}

// Serves strings and URLs alike. The text is decoded first, so an escaped "?" or "#" counts, and
// is given to t_url, which keeps track of the URL part in both cases.
result t_css_str(html_context c, std::string_view s) {
    std::string_view end_and_esc;
    switch (c.state) {
    case html_state::css_dq_str: case html_state::css_dq_url: end_and_esc = "\\\""; break;
    case html_state::css_sq_str: case html_state::css_sq_url: end_and_esc = "\\'"; break;
    default: end_and_esc = "\\\t\n\f\r )"; break;  // an unquoted url ends at a blank or ")"
    }
    std::size_t k = 0;
    for (;;) {
        std::size_t i = s.find_first_of(end_and_esc, k);
        if (i == std::string_view::npos) {
            // t_url counts bytes of the decoded text, which can differ in length from s, so its
            // count is dropped and the size of s returned.
            auto [c1, nread] = t_url(c, decode_css(s.substr(k)));
            (void)nread;
            return {c1, s.size()};
        }
        if (s[i] == '\\') {
            ++i;
            if (i == s.size()) return {error_context("unfinished escape sequence in CSS string: " + base::quoted(s)), s.size()};
        } else {
            c.state = html_state::css;
            return {c, i + 1};
        }
        c = t_url(c, decode_css(s.substr(0, i + 1))).first;
        k = i + 1;
    }
}

// Picks the reader for the current state. A reader may stop early or even read nothing, but then
// it has changed the state, so a loop over the remaining text moves on. The error and dead states
// take everything and do not change.
result transition(html_context c, std::string_view s) {
    switch (c.state) {
    case html_state::text: return t_text(c, s);
    case html_state::tag: return t_tag(c, s);
    case html_state::attr_name: return t_attr_name(c, s);
    case html_state::after_name: return t_after_name(c, s);
    case html_state::before_value: return t_before_value(c, s);
    case html_state::html_cmt: return t_html_cmt(c, s);
    case html_state::rcdata: return t_special_tag_end(c, s);
    case html_state::attr: return t_attr(c, s);
    case html_state::url: case html_state::srcset: return t_url(c, s);
    case html_state::js: return t_js(c, s);
    case html_state::js_dq_str: case html_state::js_sq_str: case html_state::js_bq_str: case html_state::js_regexp:
        return t_js_delimited(c, s);
    case html_state::js_block_cmt: case html_state::css_block_cmt: return t_block_cmt(c, s);
    case html_state::js_line_cmt: case html_state::js_html_open_cmt: case html_state::js_html_close_cmt: case html_state::css_line_cmt:
        return t_line_cmt(c, s);
    case html_state::css: return t_css(c, s);
    case html_state::css_dq_str: case html_state::css_sq_str: case html_state::css_dq_url: case html_state::css_sq_url:
    case html_state::css_url:
        return t_css_str(c, s);
    case html_state::error: case html_state::dead: return {c, s.size()};
    }
    return {c, s.size()};
}

// Parameters, case and outer blanks do not count: " Text/JavaScript; charset=utf-8" becomes
// "text/javascript" and matches.
bool is_js_type(std::string_view mime) {
    std::size_t semi = mime.find(';');
    if (semi != std::string_view::npos) mime = mime.substr(0, semi);
    std::string m = to_lower(mime);
    std::size_t a = m.find_first_not_of(" \t\n\f\r\v");
    std::size_t b = m.find_last_not_of(" \t\n\f\r\v");
    // A value of blanks alone gives npos, and substr would throw on it.
    m = a == std::string::npos ? "" : m.substr(a, b - a + 1);
    for (std::string_view t : {"application/ecmascript", "application/javascript", "application/json",
                               "application/ld+json", "application/x-ecmascript", "application/x-javascript",
                               "module", "text/ecmascript", "text/javascript", "text/javascript1.0",
                               "text/javascript1.1", "text/javascript1.2", "text/javascript1.3",
                               "text/javascript1.4", "text/javascript1.5", "text/jscript", "text/livescript",
                               "text/x-ecmascript", "text/x-javascript"})
        if (m == t) return true;
    return false;
}

}  // namespace

// For a given name, contexts that differ in a listed field get different names, save that the text
// state keeps the name bare. A double-quoted URL attribute, before any "?", turns "T" into
// "T$url_dq_prequery_urlattr". Fields at their first enumerator have an empty word and are left
// out.
std::string html_context::mangle(const std::string& name) const {
    if (state == html_state::text) return name;
    static const char* states[] = {
        "text", "tag", "attrname", "aftername", "beforevalue", "htmlcomment", "rcdata", "attr", "url", "srcset",
        "js", "jsdqstr", "jssqstr", "jstmpl", "jsregexp", "jsblockcomment", "jslinecomment", "jshtmlopen",
        "jshtmlclose", "css", "cssdqstr", "csssqstr", "cssdqurl", "csssqurl", "cssurl", "cssblockcomment",
        "csslinecomment", "error", "dead"};
    static const char* delims[] = {"", "dq", "sq", "unquoted"};
    static const char* parts[] = {"", "prequery", "query", "unknownurl"};
    static const char* jss[] = {"", "div", "unknownjs"};
    static const char* attrs[] = {"", "onattr", "typeattr", "styleattr", "urlattr", "srcsetattr"};
    static const char* elements[] = {"", "script", "style", "textarea", "title"};
    std::string s = name + "$" + states[static_cast<int>(state)];
    for (const char* part : {delims[static_cast<int>(delimiter)], parts[static_cast<int>(url)], jss[static_cast<int>(js_slash)],
                             attrs[static_cast<int>(attribute)], elements[static_cast<int>(in_element)]})
        if (*part != '\0') s += std::string("_") + part;
    return s;
}

// Fields at their default are left out, so JavaScript in a script body where a slash starts a
// regexp reads "{JS, element script}".
std::string html_context::describe() const {
    std::string s = std::string("{") + state_name(state);
    if (delimiter != delim::none) s += std::string(", delimiter ") + delim_name(delimiter);
    if (url != url_part::none) s += std::string(", URL part ") + url_part_name(url);
    if (js_slash != js_ctx::regexp) s += std::string(", JS slash means ") + js_ctx_name(js_slash);
    if (attribute != attr::none) s += std::string(", attribute ") + attr_name(attribute);
    if (in_element != element::none) s += std::string(", element ") + element_name(in_element);
    return s + "}";
}

// at may be null, which leaves the location empty. The error sits behind a shared pointer, so
// copies of the context refer to the same object.
html_context error_context(std::string description, const node* at, int line) {
    html_context c;
    c.state = html_state::error;
    c.error = std::make_shared<escape_error>(escape_error{std::move(description), at ? location_of(*at) : "", line});
    return c;
}

bool is_comment(html_state s) {
    switch (s) {
    case html_state::html_cmt: case html_state::js_block_cmt: case html_state::js_line_cmt: case html_state::js_html_open_cmt:
    case html_state::js_html_close_cmt: case html_state::css_block_cmt: case html_state::css_line_cmt:
        return true;
    default:
        return false;
    }
}

// Regexps count as literals here. t_special_tag_end relies on this to leave an end tag inside any
// of them alone.
bool is_in_script_literal(html_state s) {
    return s == html_state::js_dq_str || s == html_state::js_sq_str || s == html_state::js_bq_str || s == html_state::js_regexp;
}

// Reads one step of s and returns the new context with the number of bytes taken from s. Outside
// attribute values the text is first cut at the end tag of the current element: "x=1</script>"
// gives "x=1" to the JavaScript reader, and the next call finds the end tag at 0 and leaves the
// element.
std::pair<html_context, std::size_t> context_after_text(html_context c, std::string_view s) {
    if (c.delimiter == delim::none) {
        auto [c1, i] = t_special_tag_end(c, s);
        if (i == 0) return {c1, 0};  // an end tag: everything before it has been read
        return transition(c, s.substr(0, i));
    }
    // inside an attribute value
    std::string_view ends = c.delimiter == delim::double_quote ? "\"" : c.delimiter == delim::single_quote ? "'" : "\t\n\f\r >";
    std::size_t i = s.find_first_of(ends);
    if (i == std::string_view::npos) i = s.size();
    if (c.delimiter == delim::space_or_tag_end) {
        // HTML parsers differ on these in unquoted values
        std::size_t j = s.substr(0, i).find_first_of("\"'<=`");
        if (j != std::string_view::npos)
            return {error_context(base::quoted(s.substr(j, 1)) + " in unquoted attr: " + base::quoted(s.substr(0, i))), s.size()};
    }
    if (i == s.size()) {
        // still inside the value: read it decoded, so that &quot; counts as a quote
        std::string u = unescape_html(s);
        std::string_view rest = u;
        // One reader may stop before the end, as when a quote opens a string, so the decoded text
        // is fed in until it is used up. The count returned is that of s, because decoding changes
        // lengths.
        while (!rest.empty()) {
            auto [c1, i1] = transition(c, rest);
            c = c1;
            rest.remove_prefix(i1);
        }
        return {c, s.size()};
    }
    // The value ends within this text, so its inner state no longer matters and is dropped without
    // reading the rest of it. The element alone goes on into the tag. With type="text/template" on
    // a script even that is cleared, and the body is then read as plain text.
    element el = c.in_element;
    // a script whose type is not JavaScript holds plain text
    if (c.state == html_state::attr && c.in_element == element::script && c.attribute == attr::script_type && !is_js_type(s.substr(0, i)))
        el = element::none;
    // A closing quote is skipped, but the blank or ">" that ends an unquoted value stays unread:
    // t_tag needs the ">" to close the tag.
    if (c.delimiter != delim::space_or_tag_end) ++i;  // the closing quote
    html_context t;
    t.state = html_state::tag;
    t.in_element = el;
    return {t, i};
}

// Moves a context that waits between two tokens into the next one, without reading text. After "<a
// href=" it becomes the start of an unquoted URL value; after a tag name, or an attribute name
// with no "=", it becomes an attribute name. Other states are returned unchanged.
html_context nudge(html_context c) {
    switch (c.state) {
    case html_state::tag:
        c.state = html_state::attr_name;
        break;
    case html_state::before_value:
        c.state = attr_start(c.attribute);
        c.delimiter = delim::space_or_tag_end;
        c.attribute = attr::none;
        break;
    case html_state::after_name:
        c.state = html_state::attr_name;
        c.attribute = attr::none;
        break;
    default:
        break;
    }
    return c;
}

}  // namespace tally::tmpl::detail
