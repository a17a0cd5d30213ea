/*
 * Splits template text into a flat list of tokens for literal text and for what stands inside "{{"
 * and "}}". A small state machine does the work: a state method reads from the shared position,
 * emits or drops what it read, and names the state that follows. Text and actions alternate, and
 * inside an action control keeps returning to one dispatching method until the closing delimiter.
 * Comments yield no token, and trim markers remove white space from the text beside them. The list
 * ends with an end-of-input token or, at the first failure, with an error token that carries the
 * message.
 */
#include "tmpl/lexer.hpp"

#include <algorithm>

#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "tmpl/strconv.hpp"
#include "tmpl/unicode.hpp"

namespace tally::tmpl::detail {

namespace {

constexpr std::string_view left_delim = "{{";
constexpr std::string_view right_delim = "}}";
constexpr std::string_view left_comment = "/*";
constexpr std::string_view right_comment = "*/";
// Above the highest Unicode code point, 0x10FFFF, so it cannot be mistaken for a real character of
// the input.
constexpr char32_t eof_rune = 0xFFFFFFFF;

bool is_space(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }
bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_alnum(char32_t r) { return r == '_' || is_letter(r) || is_digit(r); }

// The white space after '-' is required: it makes "{{- 3}}" a trim followed by 3, while "{{-3}}"
// holds the number -3.
bool has_left_trim_marker(std::string_view s) { return s.size() >= 2 && s[0] == '-' && is_space_byte(s[1]); }
bool has_right_trim_marker(std::string_view s) { return s.size() >= 2 && is_space_byte(s[0]) && s[1] == '-'; }

// A count of bytes, not of characters, so that it can be added to or taken from pos_ directly.
std::size_t right_trim_length(std::string_view s) { return s.size() - base::trim_trailing_unicode_space(s).size(); }
std::size_t left_trim_length(std::string_view s) { return s.size() - base::trim_leading_unicode_space(s).size(); }

// The bytes from start_ up to pos_ are the token being read. emit() turns them into a token and
// ignore() drops them; both then move start_ up to pos_, so a state that finishes normally leaves
// nothing pending for the next one.
class lexer {
public:
    explicit lexer(std::string_view in) : in_(in) {
        // Offsets are gathered in ascending order, which the binary search in line_at() depends
        // on.
        for (std::size_t i = 0; i < in.size(); ++i)
            if (in[i] == '\n') newlines_.push_back(i);
    }

    // Moves the token list out, so a lexer serves for one run only.
    std::vector<token> run() {
        state s = state::text;
        while (s != state::done) s = step(s);
        return std::move(out_);
    }

private:
    // Where pos_ stands on entry differs by state. For quote, raw_quote, char_, variable and field
    // the opening character has already been read; for space, identifier and number it was put
    // back; for the delimiters and comment, pos_ is at their first byte, or at the trim marker
    // before a closing delimiter.
    enum class state { done, text, left_delim, comment, inside, right_delim, space, quote, raw_quote,
                       variable, field, identifier, char_, number };

    std::string_view in_;
    std::size_t start_ = 0, pos_ = 0;
    int paren_depth_ = 0;
    // Set once next() has run into the end and never cleared; it turns backup() into a no-op,
    // because that next() did not advance.
    bool at_eof_ = false;
    std::vector<std::size_t> newlines_;
    std::vector<token> out_;

    int line_at(std::size_t p) const {
        return 1 + static_cast<int>(std::lower_bound(newlines_.begin(), newlines_.end(), p) - newlines_.begin());
    }

    char32_t next() {
        if (pos_ >= in_.size()) {
            at_eof_ = true;
            return eof_rune;
        }
        base::utf8_char d = base::decode_utf8(in_.substr(pos_));
        pos_ += d.length;
        return d.code;
    }
    char32_t peek() {
        if (pos_ >= in_.size()) return eof_rune;
        return base::decode_utf8(in_.substr(pos_)).code;
    }
    // Undoes one next() by decoding the last character before pos_ again, so no width has to be
    // remembered.
    void backup() {
        if (!at_eof_ && pos_ > 0) pos_ -= base::decode_last_utf8(in_.substr(0, pos_)).length;
    }
    bool accept(std::string_view valid) {
        char32_t r = next();
        // The range test must come before the cast: U+0130 cut down to a char would be 0x30 and
        // would pass for the digit '0'.
        if (r != eof_rune && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
        backup();
        return false;
    }
    void accept_run(std::string_view valid) {
        for (;;) {
            char32_t r = next();
            if (r == eof_rune || r >= 0x80 || valid.find(static_cast<char>(r)) == std::string_view::npos) break;
        }
        backup();
    }
    void emit(tok t) {
        out_.push_back(token{t, start_, in_.substr(start_, pos_ - start_), line_at(start_), {}});
        start_ = pos_;
    }
    void ignore() { start_ = pos_; }
    // Ends the run, since done follows. The position and line are those where the pending token
    // began, not of the character that caused the failure, and the token's value stays empty.
    state errorf(std::string msg) {
        out_.push_back(token{tok::error, start_, {}, line_at(start_), std::move(msg)});
        return state::done;
    }

    // Whether a closing delimiter, possibly trim-marked, starts at pos_.
    bool at_right_delim(bool& trim) const {
        std::string_view rest = in_.substr(pos_);
        if (has_right_trim_marker(rest) && rest.substr(2).starts_with(right_delim)) {
            trim = true;
            return true;
        }
        trim = false;
        return rest.starts_with(right_delim);
    }

    // Tells whether a word, field or variable may end at pos_, without reading anything. Since '.'
    // counts, "$x.Name" becomes the variable "$x" followed by the field ".Name".
    bool at_terminator() {
        char32_t r = peek();
        if (is_space(r)) return true;
        switch (r) {
        case eof_rune: case '.': case ',': case '|': case ':': case ')': case '(':
            return true;
        default:
            break;
        }
        return in_.substr(pos_).starts_with(right_delim);
    }

    state step(state s) {
        switch (s) {
        case state::text: return lex_text();
        case state::left_delim: return lex_left_delim();
        case state::comment: return lex_comment();
        case state::inside: return lex_inside_action();
        case state::right_delim: return lex_right_delim();
        case state::space: return lex_space();
        case state::quote: return lex_quote();
        case state::raw_quote: return lex_raw_quote();
        case state::variable: return lex_field_or_variable(tok::variable);
        case state::field: return lex_field_or_variable(tok::field);
        case state::identifier: return lex_identifier();
        case state::char_: return lex_char();
        case state::number: return lex_number();
        case state::done: break;
        }
        return state::done;
    }

    state lex_text() {
        std::size_t x = in_.find(left_delim, pos_);
        if (x != std::string_view::npos) {
            if (x > pos_) {
                pos_ = x;
                std::size_t trim = 0;
                // The marker stands after the "{{" but acts on the text before it, so it is looked
                // up ahead. For "a  {{- b}}" pos_ is 3 and trim is 2: pos_ drops to 1, "a" is
                // emitted, then pos_ returns to 3 and ignore() discards the two spaces. Text that
                // is all white space gives no token.
                if (has_left_trim_marker(in_.substr(pos_ + left_delim.size())))
                    trim = right_trim_length(in_.substr(start_, pos_ - start_));
                pos_ -= trim;
                bool nonempty = pos_ > start_;
                if (nonempty) emit(tok::text);
                pos_ += trim;
                ignore();
            }
            return state::left_delim;
        }
        pos_ = in_.size();
        if (pos_ > start_) emit(tok::text);
        emit(tok::eof);
        return state::done;
    }

    state lex_left_delim() {
        pos_ += left_delim.size();
        bool trim = has_left_trim_marker(in_.substr(pos_));
        std::size_t after_marker = trim ? 2 : 0;
        if (in_.substr(pos_ + after_marker).starts_with(left_comment)) {
            pos_ += after_marker;
            ignore();
            return state::comment;
        }
        // Emitted before the marker is skipped, so the token's value is "{{" with or without
        // trimming.
        emit(tok::left_delim);
        pos_ += after_marker;
        ignore();
        paren_depth_ = 0;
        return state::inside;
    }

    state lex_comment() {
        pos_ += left_comment.size();
        std::size_t x = in_.find(right_comment, pos_);
        if (x == std::string_view::npos) return errorf("unclosed comment");
        pos_ = x + right_comment.size();
        bool trim = false;
        if (!at_right_delim(trim)) return errorf("comment ends before closing delimiter");
        if (trim) pos_ += 2;
        pos_ += right_delim.size();
        if (trim) pos_ += left_trim_length(in_.substr(pos_));
        ignore();
        return state::text;
    }

    state lex_right_delim() {
        bool trim = false;
        // The caller has already found the delimiter; the call is repeated only to learn whether
        // it is trim-marked.
        at_right_delim(trim);
        if (trim) {
            pos_ += 2;
            ignore();
        }
        pos_ += right_delim.size();
        emit(tok::right_delim);
        if (trim) {
            pos_ += left_trim_length(in_.substr(pos_));
            ignore();
        }
        return state::text;
    }

    state lex_inside_action() {
        bool trim = false;
        // Tested before any character is read, because the white space of " -}}" would otherwise
        // be taken as a space and the braces of "}}" as ordinary characters.
        if (at_right_delim(trim)) {
            if (paren_depth_ == 0) return state::right_delim;
            return errorf("unclosed left paren");
        }
        char32_t r = next();
        if (r == eof_rune) return errorf("unclosed action");
        if (is_space(r)) {
            backup();
            return state::space;
        }
        switch (r) {
        case '=': emit(tok::assign); return state::inside;
        case ':':
            if (next() != '=') return errorf("expected :=");
            emit(tok::declare);
            return state::inside;
        case '|': emit(tok::pipe); return state::inside;
        case '"': return state::quote;
        case '`': return state::raw_quote;
        case '$': return state::variable;
        case '\'': return state::char_;
        case '.':
            // A digit after the dot makes a number, as in ".5". The dot is then put back so that
            // scan_number() sees the whole literal.
            if (pos_ < in_.size()) {
                char c = in_[pos_];
                if (c < '0' || c > '9') return state::field;
            }
            backup();
            return state::number;
        case '(':
            emit(tok::left_paren);
            ++paren_depth_;
            return state::inside;
        case ')':
            if (--paren_depth_ < 0) return errorf("unexpected right paren");
            emit(tok::right_paren);
            return state::inside;
        default:
            break;
        }
        // A sign always starts a number here; there is no token for plus or minus as an operator.
        if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
            backup();
            return state::number;
        }
        if (is_alnum(r)) {
            backup();
            return state::identifier;
        }
        // Other printable ASCII becomes a one-character token, leaving it to the reader of the
        // tokens to accept or reject it.
        if (r < 0x80 && r >= 0x20 && r < 0x7F) {
            emit(tok::char_);
            return state::inside;
        }
        return errorf("unrecognized character in action: " + describe_rune(r));
    }

    state lex_space() {
        int spaces = 0;
        while (is_space(peek())) {
            next();
            ++spaces;
        }
        // A space followed by "-}}" belongs to the trim marker, not to the action.
        std::string_view from_last = in_.substr(pos_ - 1);
        if (has_right_trim_marker(from_last) && from_last.substr(2).starts_with(right_delim)) {
            // With two spaces before "-}}", pos_ steps back over the second. The first is emitted
            // as a space token, and lex_inside_action() then finds the trim-marked delimiter at
            // the second.
            backup();
            if (spaces == 1) return state::inside;
        }
        emit(tok::space);
        return state::inside;
    }

    state lex_identifier() {
        for (;;) {
            char32_t r = next();
            if (is_alnum(r)) continue;
            backup();
            std::string_view word = in_.substr(start_, pos_ - start_);
            // A word must be followed by a terminator, so a quote straight after a name is an
            // error. The message shows r, the character that stopped the word.
            if (!at_terminator()) return errorf("bad character " + describe_rune(r));
            static constexpr std::pair<std::string_view, tok> keywords[] = {
                {"block", tok::block}, {"break", tok::break_}, {"continue", tok::continue_},
                {"define", tok::define}, {"else", tok::else_}, {"end", tok::end}, {"if", tok::if_},
                {"range", tok::range}, {"nil", tok::nil}, {"template", tok::template_}, {"with", tok::with}};
            // The complete word is compared, so "ending" remains an identifier although it begins
            // with "end".
            for (auto [k, t] : keywords) {
                if (word == k) {
                    emit(t);
                    return state::inside;
                }
            }
            if (word == "true" || word == "false")
                emit(tok::boolean);
            else
                emit(tok::identifier);
            return state::inside;
        }
    }

    state lex_field_or_variable(tok type) {
        // Nothing follows the '$' or '.' already read: a lone '$' is still a variable, while a
        // lone '.' becomes a dot token rather than a field.
        if (at_terminator()) {
            emit(type == tok::variable ? tok::variable : tok::dot);
            return state::inside;
        }
        char32_t r;
        for (;;) {
            r = next();
            if (!is_alnum(r)) {
                backup();
                break;
            }
        }
        if (!at_terminator()) return errorf("bad character " + describe_rune(r));
        emit(type);
        return state::inside;
    }

    state lex_char() { return lex_escaped_until('\'', tok::char_constant, "unterminated character constant"); }

    // Checks only the outline of a number, not its value: a lone sign passes too, so converting
    // the token can still fail. Returns false when a letter, digit or underscore is left over.
    bool scan_number() {
        accept("+-");
        std::string_view digits = "0123456789_";
        if (accept("0")) {
            if (accept("xX"))
                digits = "0123456789abcdefABCDEF_";
            else if (accept("oO"))
                digits = "01234567_";
            else if (accept("bB"))
                digits = "01_";
        }
        accept_run(digits);
        if (accept(".")) accept_run(digits);
        // The size of the digit set tells the base: 11 characters is decimal, 23 is hexadecimal.
        // Hexadecimal needs 'p' for its exponent because 'e' is one of its digits.
        if (digits.size() == 11 && accept("eE")) {
            accept("+-");
            accept_run("0123456789_");
        }
        if (digits.size() == 23 && accept("pP")) {
            accept("+-");
            accept_run("0123456789_");
        }
        accept("i");
        if (is_alnum(peek())) {
            // Takes in the offending character so that the error quotes it: "3k", not "3".
            next();
            return false;
        }
        return true;
    }

    state lex_number() {
        if (!scan_number()) return errorf("bad number syntax: " + base::quoted(in_.substr(start_, pos_ - start_)));
        char32_t sign = peek();
        if (sign == '+' || sign == '-') {
            // A sign right after a number can only continue a complex constant. "1+2i" scans as
            // "1" and then "+2i" and becomes one token; "1+2" is an error because it does not end
            // in 'i'. The sign just read ensures that pos_ - 1 is a valid index.
            if (!scan_number() || in_[pos_ - 1] != 'i')
                return errorf("bad number syntax: " + base::quoted(in_.substr(start_, pos_ - start_)));
            emit(tok::complex_);
        } else {
            emit(tok::number);
        }
        return state::inside;
    }

    state lex_quote() { return lex_escaped_until('"', tok::string, "unterminated quoted string"); }

    // A literal with backslash escapes that ends at `close` on the same line.
    state lex_escaped_until(char32_t close, tok type, const char* unterminated) {
        for (;;) {
            char32_t r = next();
            // The character after a backslash is skipped unexamined, so an escaped closing quote
            // does not end the literal. Escapes stay undecoded in the token, which also keeps its
            // quotes. A backslash cannot carry the literal over a newline.
            if (r == '\\') {
                char32_t e = next();
                if (e != eof_rune && e != '\n') continue;
                return errorf(unterminated);
            }
            if (r == eof_rune || r == '\n') return errorf(unterminated);
            if (r == close) break;
        }
        emit(type);
        return state::inside;
    }

    // Backslashes have no meaning here and newlines are allowed; only the next backquote ends the
    // string.
    state lex_raw_quote() {
        for (;;) {
            char32_t r = next();
            if (r == eof_rune) return errorf("unterminated raw quoted string");
            if (r == '`') break;
        }
        emit(tok::raw_string);
        return state::inside;
    }
};

}  // namespace

// Words a token for use in messages. The first two cases come first because those tokens have an
// empty value. The third relies on the keyword types being placed from keyword_first onwards in
// tok, and shows them as "<if>".
std::string describe(const token& t) {
    if (t.type == tok::eof) return "EOF";
    if (t.type == tok::error) return t.message;
    if (t.type >= tok::keyword_first) return "<" + std::string(t.val) + ">";
    // a text longer than ten bytes: its first ten characters, quoted, then an ellipsis
    if (t.val.size() > 10) return base::quoted(base::utf8_prefix(t.val, 10)) + "...";
    return base::quoted(t.val);
}

std::vector<token> lex(std::string_view text) { return lexer(text).run(); }

}  // namespace tally::tmpl::detail
