// A set of templates from several texts: definitions shared across files, block and its
// overriding, names, execution failures, limits, and one set executed from many threads.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include "tmpl/template_set.hpp"

namespace tally::tmpl {
namespace {

// Exercises a template_set as a whole: texts are parsed into one set, then templates are executed
// by name. parsed() builds the set, and run() collects the pieces handed to the writer in out and
// any failure in err, so a run that stops partway can be checked on both. Parsing has to be
// finished before the first execution, since a later parse is refused. Execution takes a const set
// and can be repeated, also from several threads at once.
struct result {
    std::string out;
    std::string err;
};

// Output gathered before a failure is kept in out, so a non-empty out does not mean success; check
// err for that.
result run(const template_set& set, std::string_view name) {
    result r;
    auto done = set.execute(name, [&](std::string_view piece) {
        r.out.append(piece);
        return true;
    });
    if (!done) r.err = done.error().text;
    return r;
}

// The texts are parsed in list order, which decides which definition of a name wins.
template_set parsed(std::initializer_list<std::pair<const char*, const char*>> files) {
    template_set set;
    for (auto [name, text] : files) {
        auto p = set.parse(name, text);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns the set.
        EXPECT_TRUE(p) << name << ": " << (p ? "" : p.error().text);
    }
    return set;
}

TEST(TemplateSet, DefineInOneFileTemplateInAnother) {
    // index.html is parsed before "content" exists, so a template call is looked up by name at
    // execution and not while parsing.
    template_set set = parsed({
        {"index.html", "<html>{{template \"content\" .}}{{template \"parts.html\"}}</html>"},
        {"parts.html", "<i>p</i>{{define \"content\"}}<p>{{.X}}hi</p>{{end}}"},
    });
    EXPECT_EQ(set.names(), (std::vector<std::string>{"content", "index.html", "parts.html"}));
    EXPECT_TRUE(set.contains("content"));
    EXPECT_FALSE(set.contains("missing"));
    EXPECT_EQ(run(set, "index.html").out, "<html><p>hi</p><i>p</i></html>");
    EXPECT_EQ(run(set, "content").out, "<p>hi</p>");
}

TEST(TemplateSet, OneTemplateEscapedForEachPlaceItIsCalledFrom) {
    // One body, "a b<", has to come out as a quoted JavaScript string, as HTML text, as an
    // unquoted attribute value with its space encoded, and as part of a URL query. The "attr" text
    // needs two of these forms in a single template.
    template_set set = parsed({
        {"v", "{{define \"v\"}}{{\"a b<\"}}{{end}}"},
        {"text", "<p>{{template \"v\"}}</p>"},
        {"attr", "<a title={{template \"v\"}} href=\"/x?{{template \"v\"}}\">"},
        {"script", "<script>x = {{template \"v\"}}</script>"},
    });
    // the order of first executions must not matter: each runs its own escaped copy
    EXPECT_EQ(run(set, "script").out, "<script>x = \"a b\\u003c\"</script>");
    EXPECT_EQ(run(set, "text").out, "<p>a b&lt;</p>");
    EXPECT_EQ(run(set, "attr").out, "<a title=a&#32;b&lt; href=\"/x?a%20b%3c\">");
    EXPECT_EQ(run(set, "script").out, "<script>x = \"a b\\u003c\"</script>");
}

TEST(TemplateSet, BlockDefinesAndRunsAndALaterFileOverridesIt) {
    // The block both defines "b" and calls it at once with 5 as its dot.
    template_set set = parsed({{"base", "[{{block \"b\" 5}}default {{.}}{{end}}]"}});
    EXPECT_EQ(run(set, "base").out, "[default 5]");
    // Only the body is replaced: the call in "base" still passes 5 to the later definition.
    template_set over = parsed({{"base", "[{{block \"b\" 5}}default {{.}}{{end}}]"}, {"page", "{{define \"b\"}}page {{.}}{{end}}"}});
    EXPECT_EQ(run(over, "base").out, "[page 5]");
}

TEST(TemplateSet, AnEmptyDefinitionDoesNotReplaceOneWithContent) {
    // The second "x" holds only blanks and a comment, which counts as empty, so the first stays
    // and parsing still succeeds.
    template_set set = parsed({{"a", "{{define \"x\"}}kept{{end}}"}, {"b", "{{define \"x\"}} {{/* nothing */}} {{end}}"}});
    EXPECT_EQ(run(set, "x").out, "kept");
    template_set replaced = parsed({{"a", "{{define \"x\"}}old{{end}}"}, {"b", "{{define \"x\"}}new{{end}}"}});
    EXPECT_EQ(run(replaced, "x").out, "new");
}

TEST(TemplateSet, ExecutionFailures) {
    // All four texts parse. The attribute left open in "bad" is found only when it is executed.
    template_set set = parsed({
        {"ok", "fine"},
        {"bad", "<a href=\"{{.X}}"},
        {"partial", "before {{len .X}} after"},
        {"calls_bad", "{{template \"bad\"}}"},
    });
    EXPECT_EQ(run(set, "nope").err, "template: \"nope\" is undefined");
    result bad = run(set, "bad");
    EXPECT_EQ(bad.err, "template: bad: ends in a non-text context: {URL, delimiter double quote, attribute URL}");
    EXPECT_EQ(run(set, "bad").err, bad.err);  // the verdict stands for later executions
    // The error names the template that was executed, not the one it called.
    EXPECT_EQ(run(set, "calls_bad").err,
              "template: calls_bad: ends in a non-text context: {URL, delimiter double quote, attribute URL}");
    result partial = run(set, "partial");
    EXPECT_EQ(partial.out, "before ");  // what was written before the failure stays written
    // The column counts from 0: seven characters of text, two braces, "len" and a space put .X at
    // 13.
    EXPECT_EQ(partial.err, "template: partial:1:13: executing \"partial\" at <.X>: invalid value; expected a value");
    EXPECT_EQ(run(set, "ok").out, "fine");  // a failure elsewhere leaves other templates usable
    EXPECT_EQ(set.parse("late", "x").error().text, "template: cannot parse late after execution");
}

TEST(TemplateSet, AWriterThatFailsStopsTheRendering) {
    template_set set = parsed({{"t", "one{{\"two\"}}three{{range 1000}}x{{end}}"}});
    int calls = 0;
    // The first call returns true and the second false. The total of 2 shows that the writer is
    // not called again after refusing, though the range still had 1000 pieces to write.
    auto done = set.execute("t", [&](std::string_view) { return ++calls < 2; });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, "template: t: write failed");
    EXPECT_EQ(calls, 2);
}

// Runs f on a thread with the small stack a connection's thread has.
template <class F>
void on_small_stack(F f) {
    // std::thread offers no way to set a stack size, so the thread is made with pthreads.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t th;
    // A lambda without captures converts to the plain function pointer pthread_create takes; f
    // reaches it through the void pointer.
    auto body = [](void* p) -> void* {
        (*static_cast<F*>(p))();
        return nullptr;
    };
    // If no thread was created, ASSERT returns here, before th is joined without a value.
    // Otherwise the join keeps f alive until the thread is done with it.
    ASSERT_EQ(pthread_create(&th, &attr, body, &f), 0);
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(TemplateSet, EndlessRecursionFailsAfterAFixedDepthEvenOnASmallStack) {
    template_set set = parsed({{"r", "{{define \"loop\"}}x{{template \"loop\"}}{{end}}{{template \"loop\"}}"}});
    result big = run(set, "r");
    EXPECT_EQ(big.err.substr(0, 14), "template: r:1:");
    EXPECT_NE(big.err.find("executing \"loop\""), std::string::npos) << big.err;
    EXPECT_NE(big.err.find("exceeded maximum template depth (10000)"), std::string::npos) << big.err;
    result small;
    on_small_stack([&] { small = run(set, "r"); });
    // The number is left out of this comparison, so the test does not require the small stack to
    // reach the full 10000 levels.
    EXPECT_NE(small.err.find("exceeded maximum template depth"), std::string::npos) << small.err;
    // Each level writes one x before calling itself, so the output may hold nothing else, whatever
    // its length.
    EXPECT_EQ(small.out, std::string(small.out.size(), 'x'));
    EXPECT_GT(small.out.size(), 10u);
}

TEST(TemplateSet, DeepNestingOnASmallStackFailsCleanly) {
    std::string deep;
    for (int i = 0; i < 3000; ++i) deep += "{{if 1}}";
    std::string err;
    // The set is built, used and destroyed on the small stack; only the error text leaves the
    // thread.
    on_small_stack([&] {
        template_set set;
        auto p = set.parse("deep", deep);
        err = p ? "" : p.error().text;
    });
    EXPECT_EQ(err, "template: deep:1: max expression depth exceeded");
}

TEST(TemplateSet, ManyThreadsExecuteOneSetAlike) {
    template_set set = parsed({
        {"index.html", "<p>{{template \"a\"}}</p><a href=\"{{template \"a\"}}\">{{range 20}}{{.}}{{end}}"},
        {"lib", "{{define \"a\"}}{{\"a&b\"}}{{end}}{{define \"b\"}}<script>{{template \"a\"}}</script>{{end}}"},
    });
    // The range over 20 writes 0 to 19 without separators.
    const std::string want_index = "<p>a&amp;b</p><a href=\"a&amp;b\">012345678910111213141516171819";
    const std::string want_b = "<script>\"a\\u0026b\"</script>";
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();  // all first executions race for the escaping
            for (int i = 0; i < 200; ++i) {
                // With i + t deciding, half of the eight threads start with "b" and the others
                // with "index.html", and each thread alternates from there.
                bool odd = (i + t) % 2 == 1;
                result r = run(set, odd ? "b" : "index.html");
                // Mismatches are only counted here, in an atomic, and checked once after the
                // threads have been joined.
                if (!r.err.empty() || r.out != (odd ? want_b : want_index)) ++wrong;
            }
        });
    }
    // Set after all the threads exist, so that the early ones do not finish the first executions
    // alone.
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tally::tmpl
