#pragma once
// Splits a template's text into tokens: text between actions, and the words of each action.
// The token list always ends with an eof or an error token; an error token carries its message.
#include <string>
#include <string_view>
#include <vector>

namespace tally::tmpl::detail {

enum class tok {
    error,
    eof,
    text,
    left_delim,
    right_delim,
    space,
    boolean,
    char_,  // a printable ASCII character with no meaning of its own, such as ','
    char_constant,
    complex_,
    assign,
    declare,
    field,
    identifier,
    left_paren,
    right_paren,
    number,
    pipe,
    raw_string,
    string,
    variable,
    // keywords; "." and nil count among them
    keyword_first,
    block = keyword_first,
    break_,
    continue_,
    dot,
    define,
    else_,
    end,
    if_,
    nil,
    range,
    template_,
    with,
};

struct token {
    tok type;
    std::size_t pos;       // byte offset in the text
    std::string_view val;  // the token's text (for an error token: the message, in `message`)
    int line;              // 1-based line of the token's first byte
    std::string message;   // only for tok::error
};

// The text of a token as parse errors quote it: EOF, <keyword>, or a quoted and shortened text.
std::string describe(const token& t);

std::vector<token> lex(std::string_view text);

}  // namespace tally::tmpl::detail
