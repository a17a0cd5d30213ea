/*
 * Checks stack traces in two ways: real ones captured in small helper functions, and ones built
 * from made-up frames whose text can be compared in full. The real captures depend on where lines
 * stand in this source file, because the expected entries are computed from __LINE__ and the
 * quoted source is read back from the file. The helpers therefore fight the optimiser, so that
 * each keeps the frame that the tests look for. The last table covers the shortening of demangled
 * function names that the trace entries use.
 */
#include "shell/trace.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace {

using tally::shell::trace;
using tally::shell::trace_frame;

// The offset leads to the capture call three lines down. A line put in between, even a comment,
// makes the constant point at the wrong place.
constexpr int capture_line = __LINE__ + 3;
[[gnu::noinline]] trace raise_here() {
    asm volatile("");  // keeps the call from being folded into the caller
    trace t = trace::capture();
    // Work after the capture keeps it from becoming a tail call, which would take this function's
    // frame off the stack.
    asm volatile("");
    return t;
}

// Counts two lines down to the capture, so nothing may be inserted before it. The function is
// forced inline to have no real stack frame of its own; only debug information can show it.
constexpr int inlined_capture_line = __LINE__ + 2;
[[gnu::always_inline]] inline trace inlined_raise() {
    return trace::capture();
}

// Again the distance, three lines, to the call that the trace should report for the outer
// function.
constexpr int outer_call_line = __LINE__ + 3;
[[gnu::noinline]] trace calls_inlined_raise() {
    asm volatile("nop");  // unlike raise_here's body, so the two are never folded into one
    trace t = inlined_raise();
    asm volatile("nop; nop");
    return t;
}

// capture(1) from here: the trace starts at this function's caller
[[gnu::noinline]] trace skip_one() {
    // Yet another number of nops, so that this body differs from the other helpers too.
    asm volatile("nop; nop; nop");
    trace t = trace::capture(1);
    asm volatile("");
    return t;
}

// The fixed start of a frame's entry. It stops at 0x because the address changes from build to
// build.
std::string entry(int line) { return std::string(__FILE__) + ":" + std::to_string(line) + " (0x"; }

TEST(Trace, NamesTheRaisingFunctionItsFileAndLine) {
    const trace t = raise_here();
    const int call_line = __LINE__ - 1;
    const std::string text = t.format();
    const std::size_t inner = text.find(entry(capture_line));
    ASSERT_NE(inner, std::string::npos) << text;
    // the first frame is the function that raised, not the capture machinery
    EXPECT_EQ(inner, 0u) << text;
    // The source line follows the entry's own line. The substr below takes it whole, with its tab
    // and its newline.
    const std::size_t inner_source = text.find('\n', inner) + 1;
    EXPECT_EQ(text.substr(inner_source, text.find('\n', inner_source) + 1 - inner_source),
              "\traise_here: trace t = trace::capture();\n");

    const std::size_t outer = text.find(entry(call_line));
    ASSERT_NE(outer, std::string::npos) << text;
    EXPECT_GT(outer, inner);
    // The search starts at the caller's entry, so a match further up cannot satisfy it.
    EXPECT_NE(text.find("\tTrace_NamesTheRaisingFunctionItsFileAndLine_Test::TestBody: const trace t = raise_here();\n",
                        outer),
              std::string::npos)
        << text;
}

TEST(Trace, InlinedFunctionsKeepAFrameOfTheirOwn) {
#ifndef TALLY_TRACE_SHOWS_INLINED
    // The macro returns from the test, so in such a build the checks below are compiled but do not
    // run.
    GTEST_SKIP() << "built without libbacktrace: inlined frames are not shown";
#endif
    const std::string text = calls_inlined_raise().format();
    const std::size_t inlined = text.find(entry(inlined_capture_line));
    const std::size_t outer = text.find(entry(outer_call_line));
    ASSERT_NE(inlined, std::string::npos) << text;
    ASSERT_NE(outer, std::string::npos) << text;
    // Frames run from the innermost outwards, so the inlined function comes before the one that
    // holds it.
    EXPECT_LT(inlined, outer);
    EXPECT_NE(text.find("\tinlined_raise: return trace::capture();\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tcalls_inlined_raise: trace t = inlined_raise();\n"), std::string::npos) << text;
}

TEST(Trace, SkipDropsInnerFrames) {
    // Skipping one frame drops skip_one itself, so the text must begin with the line of this call.
    const trace t = skip_one();
    const int call_line = __LINE__ - 1;
    const std::string text = t.format();
    EXPECT_TRUE(text.starts_with(entry(call_line))) << text;
}

class TraceFormat : public ::testing::Test {
protected:
    // The second line has blanks on both sides and a CR before its newline, to show that quoted
    // source is trimmed. The unnamed stream closes at the end of the statement, so the file is
    // complete before a test reads it.
    void SetUp() override {
        source_ = (dir_ / "handler.cpp").string();
        std::ofstream(source_) << "// line 1\n\t  store_error e = run();  \r\n    throw raised{e};\n";
    }
    // Must be declared before dir_, which is initialised from it.
    tally::testing::temp_dir temp_;
    const std::filesystem::path& dir_ = temp_.path();
    std::string source_;
};

TEST_F(TraceFormat, SourceLinesWhenTheFileCanBeRead) {
    const trace t = trace::from_frames({
        {source_, 3, 0x4a2f10, "tally::main::getTasks(tally::shell::context&)"},
        {source_, 2, 0x4a2e00, "tally::shell::context::next()"},
        {source_, 9, 0x4a2d00, "tally::shell::recovery(tally::shell::context&)"},  // beyond the end
        {source_, 0, 0x4a2c00, ""},                                                 // no line, no name
    });
    EXPECT_EQ(t.format(), source_ + ":3 (0x4a2f10)\n"
                                    "\tgetTasks: throw raised{e};\n" +
                              source_ + ":2 (0x4a2e00)\n"
                                        "\tcontext::next: store_error e = run();\n" +
                              source_ + ":9 (0x4a2d00)\n"
                                        "\trecovery: ???\n" +
                              source_ + ":0 (0x4a2c00)\n"
                                        "\t???: ???\n");
}

TEST_F(TraceFormat, OneLineEntriesWhenTheFileCannotBeRead) {
    const std::string gone = (dir_ / "gone.cpp").string();
    const trace t = trace::from_frames({
        {gone, 12, 0xdeadbeef, "tally::main::login(tally::shell::context&)"},
        {dir_.string(), 3, 0x10, "f()"},  // a directory cannot be read as a file
        {"", 0, 0x7f00aa, "start_thread"},
        {source_, 1, 0x20, "tally::main::handler()"},
    });
    EXPECT_EQ(t.format(), gone + ":12 (0xdeadbeef)\n" + dir_.string() + ":3 (0x10)\n" +
                              "???:0 (0x7f00aa)\n" + source_ + ":1 (0x20)\n\thandler: // line 1\n");
}

TEST(ShortFunctionName, DropsNamespacesParametersAndTemplateArguments) {
    // The hard cases are brackets that are part of the name: the < of operator< and operator<<,
    // the > of operator-> and the parentheses of operator() must not be taken for argument lists.
    // A conversion operator keeps its template arguments, since the type is its name. Return
    // types, trailing const, clone notes and ABI tags are dropped.
    const struct {
        const char *in, *want;
    } cases[] = {
        {"tally::main::getTasks(tally::shell::context&)", "getTasks"},
        {"tally::shell::context::next()", "context::next"},
        {"tally::shell::raised::raised(tally::store::store_error)", "raised::raised"},
        {"tally::shell::(anonymous namespace)::fixture::~fixture()", "fixture::~fixture"},
        {"(anonymous namespace)::raise_here()", "raise_here"},
        {"tally::shell::recovery(tally::shell::context&)::{lambda()#1}::operator()() const",
         "recovery::{lambda()#1}::operator()"},
        {"tally::json::operator<<(std::ostream&, tally::json::value const&)", "operator<<"},
        {"tally::json::operator<(tally::json::value const&, tally::json::value const&)", "operator<"},
        {"tally::json::value::operator->() const", "value::operator->"},
        {"tally::json::value::operator bool() const", "value::operator bool"},
        {"tally::json::value::operator std::basic_string_view<char, std::char_traits<char> >() const",
         "value::operator std::basic_string_view<char, std::char_traits<char> >"},
        {"operator new(unsigned long)", "operator new"},
        {"std::vector<int, std::allocator<int> >::operator[](unsigned long)", "vector::operator[]"},
        {"void std::__invoke_impl<void, void (*&)(tally::shell::context&), tally::shell::context&>(std::__invoke_other, "
         "void (*&)(tally::shell::context&), tally::shell::context&)",
         "__invoke_impl"},
        {"std::_Function_handler<void (tally::shell::context&), void (*)(tally::shell::context&)>::_M_invoke(std::"
         "_Any_data const&, tally::shell::context&)",
         "_Function_handler::_M_invoke"},
        {"unsigned long tally::store::count<3ul>(int)", "count"},
        {"tally::http::server::run(std::basic_string_view<char, std::char_traits<char> >) [clone .cold]",
         "server::run"},
        {"tally::shell::name[abi:cxx11](int)", "name"},
        {"Trace_Names_Test::TestBody()", "Trace_Names_Test::TestBody"},
        {"start_thread", "start_thread"},
        {"main", "main"},
        {"tally::main", "main"},
    };
    for (const auto& c : cases) EXPECT_EQ(tally::shell::short_function_name(c.in), c.want) << c.in;
}

}  // namespace
