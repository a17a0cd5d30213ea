// Escaping by context, shown with string literals: the same value comes out differently in each
// place of a page, and templates that leave the page in an unknown state do not run.
#include <gtest/gtest.h>

#include "tests/tmpl/render.hpp"
#include "tmpl/escape.hpp"
#include "tmpl/parser.hpp"

namespace tally::tmpl {
namespace {

using testing::render;

TEST(Escape, EachContextEscapesItsOwnWay) {
    struct {
        const char* text;
        const char* out;
    } cases[] = {
        // text and RCDATA
        {"<p>{{\"<b>&'\\\"+\"}}</p>", "<p>&lt;b&gt;&amp;&#39;&#34;&#43;</p>"},
        {"<title>{{\"</title><b>\"}}</title>", "<title>&lt;/title&gt;&lt;b&gt;</title>"},
        {"<textarea>{{\"</textarea>\"}}</textarea>", "<textarea>&lt;/textarea&gt;</textarea>"},
        // attribute values, quoted and not; attribute names
        {"<a title=\"{{\"a\\\"b<\"}}\">", "<a title=\"a&#34;b&lt;\">"},
        {"<a title='{{\"'\"}}'>", "<a title='&#39;'>"},
        {"<a title={{\"a b=c`\"}}>", "<a title=a&#32;b&#61;c&#96;>"},
        {"<a title={{.X}}>", "<a title=ZgotmplZ>"},  // nothing would let the next attribute in
        {"<a {{\"TITLE\"}}=\"x\">", "<a title=\"x\">"},
        {"<a {{\"onclick\"}}=\"x\" {{\"href\"}}=y {{\"a b\"}}>", "<a ZgotmplZ=\"x\" ZgotmplZ=y ZgotmplZ>"},
        {"<input checked {{\"x\"}}>", "<input checked x>"},
        // URLs: scheme filter at the start, normalising before the query, query escaping inside it
        {"<a href=\"{{\"javascript:alert(1)\"}}\">", "<a href=\"#ZgotmplZ\">"},
        {"<a href=\"{{\"http://x/a b?c=<d>\"}}\">", "<a href=\"http://x/a%20b?c=%3cd%3e\">"},
        {"<a href=\"{{\"mailto:a@b.c\"}}\">", "<a href=\"mailto:a@b.c\">"},
        {"<a href=\"/s?q={{\"a&b c#\"}}\">", "<a href=\"/s?q=a%26b%20c%23\">"},
        {"<a href=\"/p/{{\"../x y\"}}\">", "<a href=\"/p/../x%20y\">"},
        {"<img src={{\"x y\"}}>", "<img src=x%20y>"},
        {"<form action=\"{{\"vbscript:x\"}}\"><q cite=\"{{\"data:x\"}}\">", "<form action=\"#ZgotmplZ\"><q cite=\"#ZgotmplZ\">"},
        {"<a data-url=\"{{\"javascript:x\"}}\" xlink:href=\"{{\"javascript:x\"}}\">",
         "<a data-url=\"#ZgotmplZ\" xlink:href=\"#ZgotmplZ\">"},
        {"<img srcset=\"{{\"a.png 1x, javascript:x 2x\"}}\">", "<img srcset=\"a.png 1x,#ZgotmplZ\">"},
        // script: values, strings, regular expressions; event handler attributes
        {"<script>var x = {{\"</script>\"}};</script>", "<script>var x = \"\\u003c/script\\u003e\";</script>"},
        {"<script>var n = {{1}}, m = {{.X}}, b = {{true}};</script>", "<script>var n =  1 , m =  null , b =  true ;</script>"},
        {"<script>var s = '{{\"a'b\\\"\"}}';</script>", "<script>var s = 'a\\u0027b\\u0022';</script>"},
        {"<script>var s = \"{{\"a\\nb\"}}\";</script>", "<script>var s = \"a\\nb\";</script>"},
        {"<script>var r = /{{\"a.b\"}}/;</script>", "<script>var r = /a\\.b/;</script>"},
        {"<script>var r = /{{.X}}/;</script>", "<script>var r = /(?:)/;</script>"},
        {"<script>x = a / {{2}} / b</script>", "<script>x = a /  2  / b</script>"},
        {"<button onclick=\"f({{\"x\\\"y\"}})\">", "<button onclick=\"f(&#34;x\\&#34;y&#34;)\">"},
        {"<button onclick='f(\"{{\"<\"}}\")'>", "<button onclick='f(\"\\u003c\")'>"},
        {"<button onclick=\"f(&quot;{{\"<\"}}&quot;)\">", "<button onclick=\"f(&quot;\\u003c&quot;)\">"},
        {"<script type=\"text/template\">{{\"<b>\"}}</script>", "<script type=\"text/template\">&lt;b&gt;</script>"},
        {"<script type=\"module\">x = {{\"a\"}}</script>", "<script type=\"module\">x = \"a\"</script>"},
        // style: values filtered, strings and url(...) escaped
        {"<style>p { color: {{\"red\"}} }</style>", "<style>p { color: red }</style>"},
        {"<style>p { color: {{\"expression(alert(1))\"}} }</style>", "<style>p { color: ZgotmplZ }</style>"},
        {"<p style=\"color: {{\"red;background:url(x)\"}}\">", "<p style=\"color: ZgotmplZ\">"},
        {"<style>p { font-family: \"{{\"a\\\"b\"}}\" }</style>", "<style>p { font-family: \"a\\22 b\" }</style>"},
        {"<style>p { background: url({{\"javascript:x\"}}) }</style>", "<style>p { background: url(#ZgotmplZ) }</style>"},
        {"<style>p { background: url('/i/{{\"a b\"}}') }</style>", "<style>p { background: url('/i/a%20b') }</style>"},
        // comments in the template's own text are not sent; a "<" that opens nothing becomes a reference
        {"a<!-- secret {{\"x\"}} -->b", "ab"},
        {"<script>a = 1; // note\nb = 2 /* more */ + 3</script>", "<script>a = 1; \nb = 2   + 3</script>"},
        {"<script>a /* one\nline */ b</script>", "<script>a \n b</script>"},
        {"<style>/* c */p{}</style>", "<style> p{}</style>"},
        {"<a onclick=\"/* kept */ f()\">", "<a onclick=\"/* kept */ f()\">"},
        {"<!DOCTYPE html>1 < 2 <3", "<!DOCTYPE html>1 &lt; 2 &lt;3"},
        // an end tag inside a script's string literal does not end the script: it is written escaped
        {"<script>var s = \"</script><b>\";</script>", "<script>var s = \"\\x3C/script><b>\";</script>"},
        {"<script>var s = '<!-- x';</script>", "<script>var s = '\\x3C!-- x';</script>"},
        // the html and urlquery functions stand in for the escaper they equal
        {"<p>{{\"<>\" | html}}</p><a href=\"?q={{\"a b\" | urlquery}}\">", "<p>&lt;&gt;</p><a href=\"?q=a&#43;b\">"},
        {"<p>{{html \"<\" \">\"}}</p>", "<p>&lt;&gt;</p>"},
        // branches that agree, a nudged and an unnudged context joining
        {"<a href=\"/{{if .X}}a{{else}}b{{end}}\">", "<a href=\"/b\">"},
        {"<p title={{if .C}}{{\"v\"}}{{end}}>", "<p title=>"},
        {"{{range 2}}<p>{{.}}</p>{{end}}", "<p>0</p><p>1</p>"},
        {"{{range 3}}<b>{{if eq . 1}}{{break}}{{end}}</b>{{end}}", "<b></b><b>"},
    };
    for (const auto& c : cases) {
        auto r = render(c.text);
        EXPECT_EQ(r.err, "") << c.text;
        EXPECT_EQ(r.out, c.out) << c.text;
    }
}

TEST(Escape, RefusesTemplatesWhoseContextIsUnclear) {
    struct {
        const char* text;
        const char* err;
    } cases[] = {
        {"<a href=\"{{.X}}", "template: t: ends in a non-text context: {URL, delimiter double quote, attribute URL}"},
        {"<a", "template: t: ends in a non-text context: {tag}"},
        {"<script>var a = 1;", "template: t: ends in a non-text context: {JS, element script}"},
        {"<script>var a = \"</script>", "template: t: ends in a non-text context: {JS double-quoted string, element script}"},
        {"<!-- open", "template: t: ends in a non-text context: {HTML comment}"},
        {"<textarea>", "template: t: ends in a non-text context: {RCDATA, element textarea}"},
        {"{{if .C}}<a>{{else}}<b{{end}}", "template: t:1:5: {{if}} branches end in different contexts: {text}, {tag}"},
        {"<a href=\"{{if .C}}/x?{{end}}{{.Y}}\">",
         "template: t:1:30: {{.Y}} appears in an ambiguous context within a URL"},
        {"<script>var t = `{{.X}}`;</script>", "template: t:1:19: {{.X}} appears in a JS template literal"},
        {"<script>{{if .C}}x{{else}}x+{{end}}/y/</script>",
         "template: t:1:35: '/' could start a division or regexp: \"/y/\""},
        {"{{range 2}}<a{{end}}", "template: t:1:11: on range loop re-entry: \"<\" in attribute name: \"<a\""},
        {"{{range 2}}{{if .C}}<a{{break}}{{end}}{{end}}",
         "template: t:1:24: at range loop break: {{range}} branches end in different contexts: {text}, {tag}"},
        {"<a title=x\"y>", "template: t:1:0: \"\\\"\" in unquoted attr: \"x\\\"y\""},
        {"<a b\"c=d>", "template: t:1:0: \"\\\"\" in attribute name: \" b\\\"c=d>\""},
        {"<script>var s = \"a\\", "template: t:1:0: unfinished escape sequence in JS string: \"a\\\\\""},
        {"<script>var r = /[a/;</script>", "template: t:1:0: unfinished JS regexp charset: \"[a/;</script>\""},
        {"{{template \"nope\"}}", "template: t:1:11: no such template \"nope\""},
        {"<p>{{.X | html | print}}</p>", "template: t:1:5: predefined escaper \"html\" disallowed in template"},
        {"<p title={{html .X}}>", "template: t:1:11: predefined escaper \"html\" disallowed in template"},
        // each recursion adds a string start, so no assumed output context holds
        {"<script>var v = {{template \"r\" .}};</script>{{define \"r\"}}{{if .T}}{{template \"r\" .T}}{{end}}{{.H}}\",{{end}}",
         "template: t:1:58: cannot compute output context for template r$js_script"},
    };
    for (const auto& c : cases) {
        auto r = render(c.text);
        EXPECT_EQ(r.out, "") << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
    }
}

// A range loop's body is escaped again from where it ended, since it may run again; done inside
// every trial pass at every depth, that made nested loops exponential: twenty of them took 10.9 s to
// load, all in escaping. The work, counted in nodes escaped with the trial passes, now grows with the
// depth alone, in every kind of place, also where the second pass starts elsewhere than the first.
TEST(Escape, NestedLoopsAreEscapedInWorkLinearInTheirDepth) {
    auto visits = [](const std::string& before, const std::string& body, const std::string& after, int depth) {
        std::string text = before;
        for (int i = 0; i < depth; ++i) text += "{{range .}}";
        text += body;
        for (int i = 0; i < depth; ++i) text += "{{end}}";
        text += after;
        auto trees = detail::parse_text("t", text);
        EXPECT_TRUE(trees) << text;
        if (!trees) return std::size_t{0};
        detail::escape_store store;
        auto escaped = detail::escape_for_execution(*trees, store, "t");
        EXPECT_TRUE(escaped) << text << ": " << (escaped ? "" : escaped.error().text);
        return store.visits;
    };
    const struct {
        std::string before, body, after;
    } shapes[] = {
        {"", "{{.}}", ""},
        {"<script>", "{{.}}", "</script>"},  // a value's end makes a slash divide: the loop ends elsewhere
        {"<a href=\"/p?", "{{.}}", "\">"},
        {"<p title=", "{{.}}", ">"},
        {"<script>", "{{if .}}{{break}}{{end}}{{.}}", "</script>"},
    };
    for (const auto& s : shapes) {
        const std::size_t at100 = visits(s.before, s.body, s.after, 100);
        const std::size_t at200 = visits(s.before, s.body, s.after, 200);
        EXPECT_LE(at200, 2 * at100 + 50) << s.before << s.body;
        EXPECT_LE(at200, std::size_t{20 * 200}) << s.before << s.body;
    }
    // the form that was measured: nothing runs, and both depths load
    for (int depth : {20, 200}) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "{{range 0}}";
        text += "{{.}}";
        for (int i = 0; i < depth; ++i) text += "{{end}}";
        EXPECT_EQ(render(text).err, "") << depth;
    }
}

}  // namespace
}  // namespace tally::tmpl
