// Execution with the data of this service (an empty map): literals, pipelines, variables, control
// actions, the built-in functions, and what missing values do. Outputs are in HTML text context,
// so they pass through the text escaper.
#include <gtest/gtest.h>

#include "tests/tmpl/render.hpp"

namespace tally::tmpl {
namespace {

using testing::render;

// A template and its exact output, for templates that must run without an error.
struct out_case {
    const char* text;
    const char* out;
};

// Renders the rows one by one. The checks are EXPECT, so a failing row does not hide the later
// ones, and the template's text is streamed because the line number is the same for all rows. The
// error is compared as well, since a failed run can still leave partial output.
void expect_outputs(const std::vector<out_case>& cases) {
    for (const auto& c : cases) {
        auto r = render(c.text);
        EXPECT_EQ(r.err, "") << c.text;
        EXPECT_EQ(r.out, c.out) << c.text;
    }
}

// A marker trims the neighbouring text up to the next non-blank, line ends included: "a \n\t{{-
// 1}} b" loses the blank, newline and tab on its left but keeps the blank on its right. A comment
// prints nothing, yet its markers still trim.
TEST(Exec, TrimMarkersAndComments) {
    expect_outputs({
        {"a  {{- 1 -}}  b", "a1b"},
        {"a \n\t{{- 1}} b", "a1 b"},
        {"a {{1 -}} \n\t b", "a 1b"},
        {"a {{-1}} b", "a -1 b"},  // no blank after the dash: a negative number
        {"x\n  {{- /* gone */ -}}\n  y", "xy"},
        {"a{{/* over\nlines */}}b", "ab"},
        {"a {{- /* c */}} b", "a b"},
        {"{{1 -}}\r\n\r\n2", "12"},
        {"a\xC2\xA0{{- 1}}", "a1"},  // trimming takes Unicode white space too
    });
}

// Numbers print in decimal whatever their notation: 0x1F gives 31, 0o17 and 017 both give 15, and
// 0x1p-2 is 1 * 2^-2 = 0.25. A character constant is its code, so 'a' prints 97. The large
// integers are the two ends of the signed 64-bit range. The expected "\xC3\xA9" "A" is split
// because a hex escape would otherwise take the A as another digit.
TEST(Exec, LiteralsPrintAsTypedValues) {
    expect_outputs({
        {"{{true}} {{false}}", "true false"},
        {"{{1}} {{-1}} {{+7}} {{0x1F}} {{0o17}} {{017}} {{0b101}} {{1_000}} {{0x_ff}}", "1 -1 7 31 15 15 5 1000 255"},
        {"{{1.5}} {{.5}} {{1e3}} {{1e6}} {{1.5e-7}} {{0x1p-2}} {{100000.0}}", "1.5 0.5 1000 1e&#43;06 1.5e-07 0.25 100000"},
        {"{{'a'}} {{'\\n'}} {{'\\x41'}} {{'\\u00e9'}} {{'\\101'}}", "97 10 65 233 65"},
        {"{{\"a\\tb\"}}|{{`raw\\n`}}|{{\"\\u00e9\\x41\"}}", "a\tb|raw\\n|\xC3\xA9" "A"},
        {"{{`a\r\nb`}}", "a\nb"},  // a raw string drops carriage returns
        {"{{9223372036854775807}} {{-9223372036854775808}}", "9223372036854775807 -9223372036854775808"},
    });
}

// A piped value becomes the last argument: 1 | print 2 calls print 2 1 and gives "2 1", which
// print 3 then puts after its 3. Assigning with = inside a block changes the outer variable, so $x
// is still 2 after the if. In a called template, $ is the argument of the call and not the
// caller's data, hence 77.
TEST(Exec, PipelinesVariablesAndParentheses) {
    expect_outputs({
        {"{{\"x\" | printf \"%s-%s\" \"a\"}}", "a-x"},
        {"{{1 | print 2 | print 3}}", "32 1"},  // no blank beside a string operand
        {"{{$x := \"a\"}}{{$x}}{{$x = \"b\"}}{{$x}}", "ab"},
        {"{{$}}|{{.}}", "map[]|map[]"},
        {"{{with $x := 5}}{{$x}}{{.}}{{end}}", "55"},
        {"{{$x := 1}}{{if 1}}{{$x = 2}}{{$y := 3}}{{end}}{{$x}}", "2"},
        {"{{(print \"a\" 1)}}|{{print (print 1) (print 2)}}", "a1|12"},
        {"{{(.A).B}}{{$x := .A}}{{$x.B.C}}{{.A.B.C}}", ""},
        {"{{define \"v\"}}{{$}}{{.}}{{end}}{{template \"v\" 7}}", "77"},
        {"{{define \"v\"}}[{{.}}]{{end}}{{template \"v\"}}", "[]"},  // no pipeline: dot is missing
    });
}

// Ranging over an integer n counts from 0 to n-1. A break leaves just the innermost loop: in the
// last row both outer turns print the inner 0 and stop there, giving "00". An empty map and a
// missing value both take the else branch.
TEST(Exec, ControlActions) {
    expect_outputs({
        {"{{if 0}}a{{else if \"\"}}b{{else if 0.0}}c{{else}}d{{end}}", "d"},
        {"{{if 1}}a{{else}}b{{end}}{{if \"x\"}}c{{end}}{{if true}}e{{end}}", "ace"},
        {"{{with 0}}a{{else with \"w\"}}{{.}}{{else}}c{{end}}", "w"},
        {"{{with \"\"}}a{{else}}b{{end}}", "b"},
        {"{{range 3}}{{.}}{{end}}", "012"},
        {"{{range $i := 4}}{{if eq $i 2}}{{break}}{{end}}{{$i}}{{end}}", "01"},
        {"{{range $i := 4}}{{if eq $i 1}}{{continue}}{{end}}{{$i}}{{end}}", "023"},
        {"{{range 0}}x{{else}}empty{{end}}", "empty"},
        {"{{range .}}x{{else}}empty{{end}}", "empty"},
        {"{{range .Missing}}x{{else}}none{{end}}", "none"},
        {"{{$n := 0}}{{range $n = 2}}{{$n}}{{end}}", "01"},
        {"{{range 2}}{{range 2}}{{.}}{{break}}{{end}}{{end}}", "00"},
    });
}

// Fields of a missing value are missing too, so .X.Y.Z does not fail. Nothing is printed when the
// action's result is itself missing, but print, printf and html turn it into the text <nil>, which
// appears escaped.
TEST(Exec, MissingValuesPrintNothingAndAreFalse) {
    expect_outputs({
        {"[{{.X}}][{{.X.Y.Z}}][{{$.X}}][{{index . \"x\"}}]", "[][][][]"},
        {"{{$v := .X}}[{{$v}}][{{$v.Y}}]", "[][]"},
        {"{{if .X}}t{{else}}f{{end}}{{with .X}}t{{else}}f{{end}}", "ff"},
        {"{{print .X}}|{{printf \"%v\" .X}}|{{html .X}}", "&lt;nil&gt;|&lt;nil&gt;|&lt;nil&gt;"},
        {"{{.X | print}}", "&lt;nil&gt;"},
        {"{{if and .}}t{{else}}f{{end}}", "f"},  // the data map is empty, so false
    });
}

// len and index work on bytes: the accented letter takes two, so len gives 6, and index "abc" 1
// gives 98, the code of b. A slice excludes its end and may start at the length, which gives an
// empty string. eq compares its first argument with the others and is true if one matches, as the
// final 1 does in eq 1 2 3 1.
TEST(Exec, BuiltinFunctions) {
    expect_outputs({
        // and/or return an operand and stop at the first deciding one: index would fail
        {"{{and 1 0 (index \"a\" 5)}}|{{or 0 \"\" \"x\" (index \"a\" 5)}}|{{and 1 2}}|{{or 0 \"\"}}", "0|x|2|"},
        {"{{not 0}} {{not \"\"}} {{not 1}} {{1 | not}}", "true true false false"},
        {"{{len \"h\xC3\xA9llo\"}} {{len .}}", "6 0"},
        {"{{index \"abc\" 1}} {{index \"abc\"}} {{index . \"key\"}}", "98 abc "},
        {"{{slice \"abcdef\" 1 3}}|{{slice \"abc\" 1}}|{{slice \"abc\"}}|{{slice \"abc\" 3}}", "bc|bc|abc|"},
        {"{{eq 1 2 3 1}} {{eq \"a\" \"a\"}} {{eq 1.5 1.5}} {{eq true false}} {{ne 1 2}}", "true true true false true"},
        {"{{lt 1 2}} {{le 2 2}} {{gt 1 2}} {{ge 2 3}} {{lt \"a\" \"b\"}} {{lt 1.5 2.0}}", "true true false false true true"},
        {"{{eq (index \"a\" 0) 97}} {{lt -1 (index \"a\" 0)}}", "true true"},  // int against uint8
        {"{{print \"a\" \"b\"}}|{{print 1 2}}|{{print \"a\" 1 2 \"b\"}}|{{print}}", "ab|1 2|a1 2b|"},
        {"{{println 1 \"a\"}}", "1 a\n"},
        {"{{printf \"%d-%s-%v\" 1 \"b\" true}}", "1-b-true"},
        {"{{html \"<a href='x'>&\"}}", "&lt;a href=&#39;x&#39;&gt;&amp;"},
        {"{{urlquery \"a b&c/\xC3\xA9\"}}", "a&#43;b%26c%2F%C3%A9"},
        {"{{js \"a'b\"}}", "a\\&#39;b"},
    });
}

// Positions are line and column, lines counted from 1 and columns from 0: in "ab{{len .X}}cd" the
// .X stands at column 8. Depending on the fault, the message points at the operand or at the whole
// command. eq 1 is refused by eq itself, while lt 1 already fails the argument count, so that its
// context is the bare name.
TEST(Exec, ErrorsNameTemplatePositionAndCause) {
    struct {
        const char* text;
        // What was written before the failure stays: "ab" in the first row, without the "cd" after
        // it.
        const char* out;
        const char* err;
    } cases[] = {
        {"ab{{len .X}}cd", "ab", "template: t:1:8: executing \"t\" at <.X>: invalid value; expected a value"},
        {"{{len 3}}", "", "template: t:1:2: executing \"t\" at <len 3>: error calling len: len of type int"},
        {"{{nil}}", "", "template: t:1:2: executing \"t\" at <nil>: nil is not a command"},
        {"{{1 2}}", "", "template: t:1:2: executing \"t\" at <1>: can't give argument to non-function 1"},
        {"{{.X 1}}", "", "template: t:1:2: executing \"t\" at <.X>: X is not a method but has arguments"},
        {"{{(1).X}}", "", "template: t:1:3: executing \"t\" at <1>: can't evaluate field X in type int"},
        {"{{eq 1 \"a\"}}", "", "template: t:1:2: executing \"t\" at <eq 1 \"a\">: error calling eq: incompatible types for comparison"},
        {"{{eq 1 1.0}}", "", "template: t:1:2: executing \"t\" at <eq 1 1.0>: error calling eq: incompatible types for comparison"},
        {"{{lt true false}}", "", "template: t:1:2: executing \"t\" at <lt true false>: error calling lt: invalid type for comparison"},
        {"{{eq 1}}", "", "template: t:1:2: executing \"t\" at <eq 1>: error calling eq: missing argument for comparison"},
        {"{{lt 1}}", "", "template: t:1:2: executing \"t\" at <lt>: wrong number of args for lt: want 2 got 1"},
        {"{{index \"abc\" 3}}", "", "template: t:1:2: executing \"t\" at <index \"abc\" 3>: error calling index: index out of range: 3"},
        {"{{index . 1}}", "", "template: t:1:2: executing \"t\" at <index . 1>: error calling index: value has type int; should be string"},
        {"{{slice \"abc\" 2 1}}", "", "template: t:1:2: executing \"t\" at <slice \"abc\" 2 1>: error calling slice: invalid slice index: 2 > 1"},
        {"{{printf 1}}", "", "template: t:1:9: executing \"t\" at <1>: expected string; found 1"},
        {"{{not nil}}", "", "template: t:1:6: executing \"t\" at <nil>: cannot assign nil to a value argument"},
        {"{{call 1}}", "", "template: t:1:2: executing \"t\" at <call 1>: error calling call: non-function 1 of type int"},
        {"{{range \"s\"}}{{end}}", "", "template: t:1:8: executing \"t\" at <\"s\">: range can't iterate over s"},
        {"{{range $i, $e := 2}}{{end}}", "", "template: t:1:18: executing \"t\" at <2>: can't use 2 to iterate over more than one variable"},
        {"{{1i}}", "", "template: t:1:2: executing \"t\" at <1i>: complex number 1i is not supported"},
        {"{{$x = 1}}", "", "template: t:1:7: executing \"t\" at <1>: undefined variable: $x"},
        {"x{{printf \"%s\" (len 1) | print \"0123456789 0123456789\"}}", "x",
         "template: t:1:16: executing \"t\" at <len 1>: error calling len: len of type int"},
    };
    for (const auto& c : cases) {
        auto r = render(c.text);
        EXPECT_EQ(r.out, c.out) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
    }
}

TEST(Exec, ErrorContextIsShortenedAndNamesTheCalledTemplate) {
    // The column starts again on each line, so len is at 2:40. Its piped value counts as an
    // argument, which makes two with the 1.
    auto r = render("{{define \"inner\"}}\n  {{print \"0123456789012345678901234\" | len 1}}{{end}}{{template \"inner\"}}");
    EXPECT_EQ(r.err, "template: t:2:40: executing \"inner\" at <len>: wrong number of args for len: want 1 got 2");
    // The quoted command is cut to 20 characters before the dots: 11 up to and including the
    // opening quote, then nine digits.
    r = render("{{lt (print \"0123456789012345678901234\") 1}}");
    EXPECT_EQ(r.err, "template: t:1:2: executing \"t\" at <lt (print \"012345678...>: error calling lt: incompatible types for comparison");
}

}  // namespace
}  // namespace tally::tmpl
