// Parsing: what is accepted, and the exact error (file, line, cause) for what is not.
#include <gtest/gtest.h>

#include "tests/tmpl/render.hpp"

namespace tally::tmpl {
namespace {

using testing::parse_error;

// Pins down the template syntax through tables of source text and the exact outcome. parse_error
// parses a text as template "t" in a new set and returns either "(parsed)" or the error, so the
// cases are independent and execute nothing. Acceptance therefore covers syntax, function names
// and variable scope, not whether the template would run. The last test works on a template_set
// directly, because it needs to see what a failed parse leaves behind.
TEST(Parse, AcceptsTheWholeActionSyntax) {
    // Several rows sit close to a rule's edge. A trim marker needs a blank beside it, so {{- 1 -}}
    // trims while {{-3}} is the number -3. A sign inside a number is accepted only for a complex
    // constant such as 1+2i; the table of errors has 1+2 as bad syntax.
    const char* valid[] = {
        "plain text, no actions",
        "{{.}}{{.A}}{{.A.B}}{{$}}{{$.A}}",
        "{{$x := 1}}{{$x = 2}}{{$x.A}}",
        "{{range $i, $e := .}}{{$i}}{{$e}}{{end}}",
        "{{range $e := .}}{{end}}{{range .}}{{break}}{{continue}}{{end}}",
        "{{true}}{{false}}{{nil | print}}",
        "{{1}}{{-1}}{{+1}}{{0x1F}}{{0X1f}}{{0o17}}{{017}}{{0b101}}{{1_000}}{{0x_1F}}",
        "{{1.5}}{{.5}}{{1.}}{{1e3}}{{1E-3}}{{0x1p-2}}{{0x1.8P+1}}{{1_0.5}}",
        "{{1i}}{{2.5i}}{{1+2i}}",
        "{{'a'}}{{'\\n'}}{{'\\x41'}}{{'\\u00e9'}}{{'\\U0001F600'}}{{'\\101'}}{{'\\''}}{{'é'}}",
        "{{\"a\\tb\\\"c\\\\\"}}{{`raw \\n {{ }}`}}{{\"\\u00e9\\x41\\101\"}}",
        "{{(print 1)}}{{(print 1).A}}{{(.A).B.C}}{{print (print (print 1))}}",
        "{{print 1 2 | printf \"%s\" | html}}",
        "{{if 1}}a{{else if 2}}b{{else}}c{{end}}",
        "{{with 1}}a{{else with 2}}b{{else}}c{{end}}",
        "{{define \"x\"}}x{{end}}{{template \"x\"}}{{template `x` .}}",
        "{{block \"b\" .}}b{{end}}",
        "{{/* a comment\n over lines */}}{{- /* trimmed */ -}}",
        "{{- 1 -}} {{-3}} {{3 -}}",
        "{{\n.A\n}}",  // line breaks inside an action
        "a {{\"{{\"}} b",
    };
    // The source text is added to the message because a failed comparison would otherwise not tell
    // which row it was.
    for (const char* text : valid) EXPECT_EQ(parse_error(text), "(parsed)") << text;
}

TEST(Parse, RejectsWithFileLineAndCause) {
    // Scope rows: a variable declared in an if or range ends with that block's {{end}}, and a
    // define does not see variables of the text around it, so $w fails inside "d" although it was
    // set just before. The else branch of a range is not part of the loop, hence the error for
    // {{break}} there.
    struct {
        // Two definitions of one name in the same text clash only if both have content; one made
        // of blanks and comments is accepted beside a full one, in either order. The text's own
        // body counts as the definition of "t", so {{define "t"}}x{{end}}y fails, but the same
        // define followed by two spaces parses.
        const char* text;
        const char* error;
    } cases[] = {
        // unclosed and unexpected
        {"{{", "template: t:1: unclosed action"},
        {"{{.A", "template: t:1: unclosed action"},
        {"{{if\n.A", "template: t:2: unclosed action started at t:1"},
        {"a\n{{if .A}}\nb", "template: t:3: unexpected EOF"},
        {"{{end}}", "template: t:1: unexpected {{end}}"},
        {"{{else}}", "template: t:1: unexpected {{else}}"},
        {"{{if 1}}{{else}}{{else}}{{end}}", "template: t:1: expected end; found {{else}}"},
        {"{{define \"x\"}}{{else}}{{end}}", "template: t:1: unexpected {{else}} in define clause"},
        {"{{\"a\" }", "template: t:1: unexpected \"}\" in operand"},
        {"a {{{ color: red }}}", "template: t:1: unexpected \"{\" in command"},
        {"a {\n}\nb {{ color: red }}", "template: t:3: function \"color\" not defined"},
        {"{{ /* not a comment */ }}", "template: t:1: unexpected \"/\" in command"},
        {"{{.A.}}", "template: t:1: unexpected <.> in operand"},
        {"{{\"a\".B}}", "template: t:1: unexpected . after term \"\\\"a\\\"\""},
        {"{{1 | 2}}", "template: t:1: non executable command in pipeline stage 2"},
        {"{{print | }}", "(parsed)"},
        {"{{(1}}", "template: t:1: unclosed left paren"},
        {"{{1)}}", "template: t:1: unexpected right paren"},
        {"{{}}", "template: t:1: missing value for command"},
        {"{{if}}{{end}}", "template: t:1: missing value for if"},
        {"{{with}}{{end}}", "template: t:1: missing value for with"},
        {"{{template .A}}", "template: t:1: unexpected \".A\" in template clause"},
        {"{{template \"a\" }}", "(parsed)"},
        {"{{block \"b\"}}{{end}}", "template: t:1: missing value for block clause"},
        {"{{\"0123456789abc\" 1 2 (}}", "template: t:1: unclosed left paren"},
        {"{{print \"0123456789abc\" :}}", "template: t:1: expected :="},
        {"{{print \"0123456789abc\" ,}}", "template: t:1: unexpected \",\" in operand"},
        {"{{print 1234567890 `0123456789abc` .}}", "(parsed)"},
        {"{{08}}", "template: t:1: integer overflow: 08"},  // not octal, so read as a float
        {"{{template `0123456789abc` (}}", "template: t:1: unclosed left paren"},
        {"{{define \"0123456789abc\" 1}}{{end}}", "template: t:1: unexpected \"1\" in define clause"},
        {"{{if .A}}{{else}}{{end}}{{template 0123456789012}}",
         "template: t:1: unexpected \"0123456789\"... in template clause"},
        // functions and variables
        {"{{foo}}", "template: t:1: function \"foo\" not defined"},
        {"{{print (bar 1)}}", "template: t:1: function \"bar\" not defined"},
        {"{{$x}}", "template: t:1: undefined variable \"$x\""},
        {"{{range $i := 2}}{{end}}{{$i}}", "template: t:1: undefined variable \"$i\""},
        {"{{if $y := 1}}{{end}}{{$y}}", "template: t:1: undefined variable \"$y\""},
        {"{{define \"d\"}}{{$z}}{{end}}{{$z := 1}}", "template: t:1: undefined variable \"$z\""},
        {"{{$w := 1}}{{define \"d\"}}{{$w}}{{end}}", "template: t:1: undefined variable \"$w\""},
        {"{{range $i, $e, $f := .}}{{end}}", "template: t:1: too many declarations in range"},
        {"{{with $a, $b := .}}{{end}}", "template: t:1: too many declarations in with"},
        {"{{range $i, 1}}{{end}}", "template: t:1: range can only initialize variables"},
        {"{{$x-}}", "template: t:1: bad character U+002D '-'"},
        {"{{.A@}}", "template: t:1: bad character U+0040 '@'"},
        {"{{\x01}}", "template: t:1: unrecognized character in action: U+0001"},
        {"{{\xC3\xA9}}", "template: t:1: function \"\xC3\xA9\" not defined"},
        {"{{\xE2\x82\xAC}}", "template: t:1: unrecognized character in action: U+20AC '\xE2\x82\xAC'"},
        // control structure placement
        {"{{break}}", "template: t:1: {{break}} outside {{range}}"},
        {"{{continue}}", "template: t:1: {{continue}} outside {{range}}"},
        {"{{range .}}{{else}}{{break}}{{end}}", "template: t:1: {{break}} outside {{range}}"},
        {"{{range .}}{{break 1}}{{end}}", "template: t:1: unexpected \"1\" in {{break}}"},
        {"{{if 1}}{{define \"x\"}}{{end}}{{end}}", "template: t:1: unexpected <define> in command"},
        {"{{define \"a\"}}{{define \"b\"}}{{end}}{{end}}", "template: t:1: unexpected <define> in command"},
        {"{{define \"a\"}}x{{end}}\n{{define \"a\"}}y{{end}}",
         "template: t:2: template: multiple definition of template \"a\""},
        {"{{define \"t\"}}x{{end}}y", "template: t:1: template: multiple definition of template \"t\""},
        {"{{define \"a\"}}x{{end}}{{define \"a\"}} {{/* c */}} {{end}}", "(parsed)"},
        {"{{define \"a\"}} {{end}}{{define \"a\"}}y{{end}}", "(parsed)"},
        {"{{define \"t\"}}x{{end}}  ", "(parsed)"},
        // comments
        {"{{/* unclosed", "template: t:1: unclosed comment"},
        {"{{/* c */ 1}}", "template: t:1: comment ends before closing delimiter"},
        {"{{- /* c */}}", "(parsed)"},
        // literals
        {"{{\"abc}}", "template: t:1: unterminated quoted string"},
        {"{{\"a\nb\"}}", "template: t:1: unterminated quoted string"},
        {"{{'a}}", "template: t:1: unterminated character constant"},
        {"{{`abc}}", "template: t:1: unterminated raw quoted string"},
        {"{{\"\\q\"}}", "template: t:1: invalid syntax"},
        {"{{\"\\400\"}}", "template: t:1: invalid syntax"},
        {"{{\"\\uD800\"}}", "template: t:1: invalid syntax"},
        {"{{''}}", "template: t:1: invalid syntax"},
        {"{{'ab'}}", "template: t:1: malformed character constant: 'ab'"},
        {"{{3k}}", "template: t:1: bad number syntax: \"3k\""},
        {"{{0x}}", "template: t:1: illegal number syntax: \"0x\""},
        {"{{1__0}}", "template: t:1: illegal number syntax: \"1__0\""},
        {"{{_1}}", "template: t:1: function \"_1\" not defined"},
        {"{{1_}}", "template: t:1: illegal number syntax: \"1_\""},
        {"{{-}}", "template: t:1: illegal number syntax: \"-\""},
        {"{{0x1.8}}", "template: t:1: illegal number syntax: \"0x1.8\""},
        {"{{1e}}", "template: t:1: illegal number syntax: \"1e\""},
        {"{{1e400}}", "template: t:1: illegal number syntax: \"1e400\""},
        {"{{99999999999999999999}}", "template: t:1: integer overflow: 99999999999999999999"},
        {"{{1+2}}", "template: t:1: bad number syntax: \"1+2\""},
        {"{{1.2.3}}", "template: t:1: unexpected \".3\" in operand"},
    };
    // Compared as whole strings, so a change in an error's wording has to be made in the table as
    // well.
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(Parse, ReportsTheLineOfTheOffendingToken) {
    EXPECT_EQ(parse_error("line1\nline2\n\n{{end}}"), "template: t:4: unexpected {{end}}");
    EXPECT_EQ(parse_error("{{/* a\nb\nc */}}\n{{foo}}"), "template: t:4: function \"foo\" not defined");
    EXPECT_EQ(parse_error("{{`a\nb` | foo}}"), "template: t:2: function \"foo\" not defined");
    // The first else is valid; the error belongs to the second, after three line breaks.
    EXPECT_EQ(parse_error("{{if 1}}\n\n{{else}}\n{{else}}{{end}}"), "template: t:4: expected end; found {{else}}");
}

TEST(Parse, DeepNestingFailsInsteadOfExhaustingTheStack) {
    // The parentheses are never closed either, so the expected text also shows that the depth
    // limit is met before the end of the input is noticed.
    std::string parens(20000, '(');
    EXPECT_EQ(parse_error("{{" + parens + "1"), "template: t:1: max expression depth exceeded");
    std::string ifs;
    // Here the nesting runs across actions instead of inside one, and it must stop with the same
    // message. Below the limit, unclosed ifs would end in an unexpected EOF.
    for (int i = 0; i < 20000; ++i) ifs += "{{if 1}}";
    EXPECT_EQ(parse_error(ifs), "template: t:1: max expression depth exceeded");
}

TEST(Parse, FailedParseLeavesTheSetAsItWas) {
    template_set set;
    // The file's own name becomes a template beside "x", even though it has nothing outside the
    // define.
    ASSERT_TRUE(set.parse("a", "{{define \"x\"}}old{{end}}"));
    // The new "x" is complete and valid before the unknown function fails the text, so this
    // catches a parser that stores definitions as it meets them.
    EXPECT_FALSE(set.parse("b", "{{define \"x\"}}new{{end}}{{foo}}"));
    // Neither "b" nor any other trace of the failed text may appear among the names.
    EXPECT_EQ(set.names(), (std::vector<std::string>{"a", "x"}));
    std::string out;
    // The names alone would not show a replaced body, so "x" is executed as well.
    ASSERT_TRUE(set.execute("x", [&](std::string_view s) { return out.append(s), true; }));
    EXPECT_EQ(out, "old");
}

}  // namespace
}  // namespace tally::tmpl
