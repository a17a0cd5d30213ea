/*
 * Pins down how json::bind fills a record from a JSON body: which input is refused, what a refusal
 * leaves in the record, and how keys, numbers, texts and lists are taken. A malformed body must
 * leave the record as it was, while a well-formed one with a value of the wrong type fails yet
 * still sets its other members. The tests run tables of bodies against fresh or prefilled records
 * and compare whole records. Further down, bind_cut feeds bodies to json::bind_pieces in chosen
 * pieces, and the result has to equal that of the uncut body, error text included.
 */
#include "json/bind.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "main/records.hpp"
#include "tests/json/test_records.hpp"

using namespace std::string_literals;
using tally::json_test::folding;
using tally::loginOutput;
using tally::task;
using tally::taskArray;
namespace json = tally::json;

namespace {

// A record whose members are all set, so that "untouched" and "set to zero" tell apart.
const task filled{7, "keep", 9};

// `why` names the defect in the failure message, since many of the bodies look alike or hold bytes
// that do not print.
struct untouched_case {
    std::string body;
    const char* why;
};

TEST(Binding, MalformedBodiesFailAndLeaveTheRecordUntouched) {
    // Three kinds of body: cut short, malformed, and well-formed with something other than an
    // object at the top. The cases with complete members before the defect matter most: in
    // {"name": "a", "tid": 1 both values have been read when the input ends, and neither may reach
    // the record.
    const std::vector<untouched_case> cases = {
        {"", "empty"},
        {" \t\r\n ", "white space only"},
        {"{", "cut after the brace"},
        {"{\"name\": \"a", "cut inside a string"},
        {"{\"name\": \"a\", \"tid\": 1", "cut after complete members"},
        {"{\"name\": \"a\", \"tid\": 1,", "cut after a comma"},
        {"{\"tid\": -", "cut inside a number"},
        {"{\"tid\": 1.", "cut after a decimal point"},
        {"{\"tid\": tr", "cut inside a literal"},
        {"{\"name\": \"a\\u00", "cut inside an escape"},
        {"{\"name\" \"a\"}", "no colon"},
        {"{'name': 'a'}", "single quotes"},
        {"{name: \"a\"}", "bare key"},
        {"{\"name\": \"a\",}", "trailing comma"},
        {"{,}", "lone comma"},
        {"{\"name\": \"a\" \"tid\": 1}", "missing comma"},
        {"{\"tid\": 01}", "leading zero"},
        {"{\"tid\": +1}", "plus sign"},
        {"{\"tid\": .5}", "no integer part"},
        {"{\"tid\": 1.}", "no fraction digits"},
        {"{\"tid\": 1e}", "no exponent digits"},
        {"{\"tid\": 0x10}", "hexadecimal"},
        {"{\"tid\": -}", "lone minus"},
        {"{\"name\": \"a\x01\"}", "raw control character in a string"},
        {"{\"name\": \"a\nb\"}", "raw line feed in a string"},
        {"{\"name\": \"\\x41\"}", "unknown escape"},
        {"{\"name\": \"\\u12g4\"}", "bad hex in a \\u escape"},
        {"{\"tid\": nul}", "misspelt null"},
        {"{\"tid\": nulx}", "misspelt null"},
        {"{\"tid\": True}", "capital literal"},
        {"{\"name\": \"a\", \"x\": [1, 2}", "bracket mismatch after members that would bind"},
        {"{\"name\": \"a\", \"x\": {\"y\": 1]}", "brace closed by a bracket"},
        {"{\"x\": [1,]}", "trailing comma in an array"},
        {"\xef\xbb\xbf{\"name\": \"a\"}", "byte order mark"},
        {"{\"name\": \"a\"\x00}"s, "NUL between tokens"},
        {"[]", "array at the top"},
        {"[{\"name\": \"a\"}]", "array of objects at the top"},
        {"\"a\"", "string at the top"},
        {"5", "number at the top"},
        {"-0", "number at the top"},
        {"true", "true at the top"},
        {"false", "false at the top"},
    };
    for (const auto& [body, why] : cases) {
        // Starts from `filled` and not from an empty record, so a member reset to zero or "" would
        // show as a change.
        task t = filled;
        auto bound = json::bind(body, t);
        ASSERT_FALSE(bound) << why << ": " << body;
        EXPECT_EQ(t, filled) << why << ": " << body;
        EXPECT_FALSE(bound.error().text.empty()) << why;
    }
}

// `want` is the whole record expected, so a member that was set by mistake fails the comparison as
// well.
struct bind_case {
    std::string body;
    task want;
};

TEST(Binding, ObjectsSetMembersByTheirKeys) {
    // Among the rules here: keys match without regard to case, the last of several equal keys
    // wins, and unknown keys are skipped with all they hold. In the body with "x", the inner
    // "name": "no" is not bound, and the "}]\"" inside a string closes nothing, so the outer
    // "name" still gives "a".
    const std::vector<bind_case> cases = {
        {"{\"tid\": 3, \"name\": \"a\", \"points\": 5}", {3, "a", 5}},
        {"{\"points\": 5, \"tid\": 3}", {3, "", 5}},
        {"{}", {}},
        {" \r\n\t{ \"tid\" : 3 , \"name\" :\"a\" } ", {3, "a", 0}},
        {"{\"NAME\": \"a\"}", {0, "a", 0}},
        {"{\"Tid\": 4, \"pOiNtS\": 6}", {4, "", 6}},
        {"{\"name\": \"a\", \"name\": \"b\"}", {0, "b", 0}},
        {"{\"name\": \"a\", \"NAME\": \"b\"}", {0, "b", 0}},
        {"{\"name\": null}", {}},
        {"{\"n\\u0061me\": \"a\"}", {0, "a", 0}},
        {"{\"nam\": \"a\", \"names\": \"b\", \"name \": \"c\", \"\": \"d\"}", {}},
        {"{\"x\": {\"name\": \"no\", \"y\": [1, \"}]\\\"\", {\"z\": null}, [[]]]}, \"name\": \"a\"}", {0, "a", 0}},
        {"{\"x\": true, \"y\": false, \"z\": null, \"w\": -1.5e-3, \"tid\": 2}", {2, "", 0}},
    };
    for (const auto& [body, want] : cases) {
        // A fresh record for each body, so members that the body does not name are expected as 0
        // or "".
        task t;
        EXPECT_TRUE(json::bind(body, t).has_value()) << body;
        EXPECT_EQ(t, want) << body;
    }
}

TEST(Binding, NullLeavesTheRecordOrTheMemberAsItWas) {
    // In "null{" and "nullx" the value is complete after its fourth letter, so what follows is not
    // an error. This differs from the misspelt "nulx" in the malformed bodies, where the word
    // itself is wrong.
    for (const std::string body : {"null", " null ", "null{", "nullx", "{\"tid\": null, \"name\": null, \"points\": null}"}) {
        task t = filled;
        EXPECT_TRUE(json::bind(body, t).has_value()) << body;
        EXPECT_EQ(t, filled) << body;
    }
}

TEST(Binding, BytesAfterTheValueAreNeverExamined) {
    // The tails include an open string, bytes that are not UTF-8, and two NUL bytes. The last need
    // the s suffix, as a plain literal would end at the first NUL and be the empty tail again.
    for (const std::string& tail : std::vector<std::string>{"", "x", " {\"name\": \"b\"}", "}", "\xff\xfe", "{\"name\": \"", "\0\0"s}) {
        task t;
        const std::string body = "{\"name\": \"a\"}" + tail;
        EXPECT_TRUE(json::bind(body, t).has_value()) << body;
        EXPECT_EQ(t.Name, "a") << body;
    }
}

TEST(Binding, IntegersTakeWholeNumbersInTheSigned64BitRange) {
    // The lower bound is one further from zero than the upper one, so a reader that parsed the
    // digits as a positive number and then negated it would fail on -9223372036854775808.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"0", 0},
        {"-0", 0},
        {"42", 42},
        {"-42", -42},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& [number, want] : cases) {
        // TID starts at 7, so the expected 0 has to be written by the binding and cannot be a
        // leftover.
        task t = filled;
        EXPECT_TRUE(json::bind("{\"tid\": " + number + "}", t).has_value()) << number;
        EXPECT_EQ(t.TID, want) << number;
    }
}

TEST(Binding, MismatchKeepsTheMemberAndSetsTheOthers) {
    // The integer cases lie just outside the accepted form or range: 9223372036854775808 is one
    // too many, and 1e2, 1.0 and 10E0 are refused although their values are whole, because any
    // fraction or exponent rules the number out. So "-0.0" is a mismatch where "-0" is not.
    const std::vector<bind_case> cases = {
        {"{\"tid\": 1.5, \"name\": \"a\"}", {0, "a", 0}},
        {"{\"tid\": \"5\", \"name\": \"a\"}", {0, "a", 0}},
        {"{\"tid\": 9223372036854775808, \"name\": \"a\"}", {0, "a", 0}},
        {"{\"tid\": -9223372036854775809, \"name\": \"a\"}", {0, "a", 0}},
        {"{\"tid\": 99999999999999999999999, \"name\": \"a\"}", {0, "a", 0}},
        {"{\"tid\": 1e2, \"name\": \"a\"}", {0, "a", 0}},
        {"{\"tid\": 1.0, \"name\": \"a\"}", {0, "a", 0}},
        {"{\"tid\": 10E0, \"name\": \"a\"}", {0, "a", 0}},
        {"{\"tid\": -0.0, \"name\": \"a\"}", {0, "a", 0}},
        {"{\"tid\": true, \"name\": \"a\"}", {0, "a", 0}},
        {"{\"tid\": [1], \"name\": \"a\"}", {0, "a", 0}},
        {"{\"tid\": {\"tid\": 1}, \"name\": \"a\"}", {0, "a", 0}},
        {"{\"name\": 5, \"tid\": 3}", {3, "", 0}},
        {"{\"name\": false, \"tid\": 3}", {3, "", 0}},
        {"{\"name\": [\"a\"], \"tid\": 3}", {3, "", 0}},
        {"{\"name\": {}, \"tid\": 3}", {3, "", 0}},
        // an earlier value stays when a later one for the same key does not fit
        {"{\"tid\": 1, \"tid\": \"x\", \"points\": 2}", {1, "", 2}},
        // every mismatch is skipped, and the members after them still bind
        {"{\"tid\": \"x\", \"name\": 1, \"points\": 2.5, \"name\": \"b\"}", {0, "b", 0}},
    };
    for (const auto& [body, want] : cases) {
        task t;
        auto bound = json::bind(body, t);
        // The binding reports failure although the record has changed. A caller that has to keep
        // its record on any failure must bind into a copy.
        ASSERT_FALSE(bound) << body;
        EXPECT_EQ(t, want) << body;
        EXPECT_FALSE(bound.error().text.empty()) << body;
    }
}

#if defined(__cpp_lib_expected)  // not with clang 14 and libstdc++ 12
// The text has to hold the key in quotes, so a client can tell which member was wrong. The second
// binding goes into the same record, which a mismatch has left usable.
TEST(Binding, MismatchErrorNamesTheMember) {
    task t;
    const auto r = json::bind(R"({"points": "5"})", t);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text.find("\"points\""), std::string::npos) << r.error().text;
    EXPECT_TRUE(json::bind(R"({"points": 5})", t).has_value());
    EXPECT_EQ(t.Points, 5);
}
#endif

// The token goes into the body as it stands, so a case can hold escapes or raw bytes that a text
// encoded by a library would not contain.
struct text_case {
    std::string json;  // the string token as written in the body, quotes included
    std::string want;
};

TEST(Binding, TextsDecodeEscapesAndReplaceWhatIsNotUtf8) {
    const std::vector<text_case> cases = {
        {R"("")", ""},
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("a\u0000b")", "a\0b"s},
        {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f"},
        // surrogate escapes: a pair is one character; anything unpaired is U+FFFD on its own
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
        {R"("\ud800")", "\xef\xbf\xbd"},
        {R"("\udc00")", "\xef\xbf\xbd"},
        {R"("x\ud800y")", "x\xef\xbf\xbdy"},
        {R"("\ud800\u0041")", "\xef\xbf\xbd" "A"},
        {R"("\ud800\n")", "\xef\xbf\xbd\n"},
        {R"("\ud800\ud800\udc00")", "\xef\xbf\xbd\xf0\x90\x80\x80"},
        {R"("\udc00\ud800")", "\xef\xbf\xbd\xef\xbf\xbd"},
        {R"("\udbff\udfff")", "\xf4\x8f\xbf\xbf"},
        // ill-formed UTF-8: one U+FFFD for each byte that is not part of a well-formed sequence
        {"\"\xff\"", "\xef\xbf\xbd"},
        {"\"\x80" "a\"", "\xef\xbf\xbd" "a"},
        {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\"\xe2\x82" "a\"", "\xef\xbf\xbd\xef\xbf\xbd" "a"},
        {"\"\xf0\x9f\x98\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\"\xc0\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\"\xe0\x80\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\"\xf4\x90\x80\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\"\xf5\x80\"", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\"\xc3\xa9\xff\xc3\xa9\"", "\xc3\xa9\xef\xbf\xbd\xc3\xa9"},
        {"\"\xff\\n\"", "\xef\xbf\xbd\n"},
    };
    // Bad bytes are replaced and are no error, so each binding here succeeds. The count is by
    // byte: the cut sequence e2 82 gives two replacement characters, not one for the pair.
    for (const auto& [token, want] : cases) {
        task t = filled;
        EXPECT_TRUE(json::bind("{\"name\": " + token + "}", t).has_value()) << token;
        EXPECT_EQ(t.Name, want) << token;
        EXPECT_EQ(t.TID, filled.TID);
    }
}

TEST(Binding, KeysFoldCaseWithLongSAndKelvinSign) {
    struct fold_case {
        std::string body;
        folding want;
    };
    // For the last four cases the record has two members whose keys differ in case alone, "aB"
    // before "ab". "ab" finds its exact member although the other comes first; "AB" is exact for
    // neither and goes to the first. With "Ab" and "ab" in one body, both are set, the first by
    // folding and the second exactly.
    const std::vector<fold_case> cases = {
        {R"({"KIND": "a", "SIZE": 1})", {"a", 1, "", ""}},
        {"{\"\xe2\x84\xaaind\": \"a\"}", {"a", 0, "", ""}},     // U+212A as written
        {R"({"\u212AIND": "a"})", {"a", 0, "", ""}},            // U+212A escaped
        {"{\"\xc5\xbfize\": 2}", {"", 2, "", ""}},              // U+017F as written
        {R"({"\u017fIZE": 2})", {"", 2, "", ""}},
        {"{\"\xc5\xbf\xc5\xbf\": 2}", {}},                      // the long s stands for one letter only
        {R"({"\u212a": "a"})", {}},
        {"{\"s\xc4\xb1ze\": 2}", {}},                           // U+0131, dotless i, folds to nothing here
        {"{\"\xc5\xbfize\": 2, \"size\": 3}", {"", 3, "", ""}},
        // exact beats folded; otherwise the first member in declaration order wins
        {R"({"ab": "x"})", {"", 0, "", "x"}},
        {R"({"aB": "x"})", {"", 0, "x", ""}},
        {R"({"AB": "x"})", {"", 0, "x", ""}},
        {R"({"Ab": "x", "ab": "y"})", {"", 0, "x", "y"}},
    };
    for (const auto& [body, want] : cases) {
        folding f;
        EXPECT_TRUE(json::bind(body, f).has_value()) << body;
        EXPECT_EQ(f, want) << body;
    }
}

TEST(Binding, MembersWithoutAKeyAreNeverSet) {
    loginOutput l;
    // Set beforehand, so that both an overwriting and a clearing of the member would show.
    l.Password = "secret";
    // Password has no key, so its own name in either case is an unknown key and is skipped without
    // an error, while uid and role around it bind.
    EXPECT_TRUE(json::bind(R"({"uid": 1, "password": "x", "Password": "y", "role": "admin"})", l).has_value());
    EXPECT_EQ(l, (loginOutput{1, "", "secret", "admin"}));
}

TEST(Binding, ListsTakeArraysOfObjects) {
    // `ok` and `want` are checked apart, as a list with a mismatch in it fails and still keeps the
    // elements that were read.
    struct list_case {
        std::string body;
        bool ok;
        taskArray want;
    };
    // An empty `want` is a list that was not set, which differs from one set to no elements. In
    // the case with two arrays, the first gives {1, "a"} and {2}; the second writes "b" over the
    // first element's name, leaves its tid at 1 and cuts the list to one. A mismatched element
    // keeps its place as an empty record, so those after it do not move up.
    const std::vector<list_case> cases = {
        {R"({"tasks": null})", true, {}},
        {R"({"tasks": []})", true, {std::vector<task>{}}},
        {R"({"tasks": [{"tid": 1, "name": "a", "points": 2}, {"NAME": "b"}]})", true,
         {std::vector<task>{{1, "a", 2}, {0, "b", 0}}}},
        {R"({"tasks": [null, {}]})", true, {std::vector<task>{{}, {}}}},
        // a second array binds onto the elements of the first and ends at its own length
        {R"({"tasks": [{"tid": 1, "name": "a"}, {"tid": 2}], "tasks": [{"name": "b"}]})", true,
         {std::vector<task>{{1, "b", 0}}}},
        {R"({"tasks": [{"tid": 1}], "tasks": null})", true, {std::vector<task>{{1, "", 0}}}},
        {R"({"tasks": [{"tid": "x", "name": "a"}, {"tid": 2}]})", false, {std::vector<task>{{0, "a", 0}, {2, "", 0}}}},
        {R"({"tasks": [1, {"tid": 2}]})", false, {std::vector<task>{{}, {2, "", 0}}}},
        {R"({"tasks": {"tid": 1}})", false, {}},
        {R"({"tasks": "x"})", false, {}},
    };
    for (const auto& [body, ok, want] : cases) {
        taskArray a;
        EXPECT_EQ(json::bind(body, a).has_value(), ok) << body;
        EXPECT_EQ(a, want) << body;
    }
}

// {"x": [[...]]} with `levels` containers in all
std::string nested(std::size_t levels) {
    // The object is a level too, hence levels - 1 arrays: nested(3) is {"x": [[]], "tid": 1}.
    // `levels` has to be at least 1, since the subtraction is unsigned. "tid" comes after the
    // nesting, so it binds only if the reader has found its way out again.
    return "{\"x\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + ", \"tid\": 1}";
}

TEST(Binding, NestingIsBoundedAtTenThousandLevels) {
    task t;
    // 10000 levels, the object and 9999 arrays, are still accepted; one more is refused. The
    // refusal is of the kind that leaves the record untouched, and its text states the limit.
    EXPECT_TRUE(json::bind(nested(10000), t).has_value());
    EXPECT_EQ(t.TID, 1);

    task deep = filled;
    auto bound = json::bind(nested(10001), deep);
    ASSERT_FALSE(bound);
    EXPECT_EQ(deep, filled);
    EXPECT_NE(bound.error().text.find("10000"), std::string::npos) << bound.error().text;

    // far deeper than the limit, and cut short: fails at the limit without walking the rest
    task huge = filled;
    EXPECT_FALSE(json::bind(std::string(1'000'000, '['), huge).has_value());
    EXPECT_EQ(huge, filled);
}

// The outcome of a binding, text of the error included, and the record it left.
template <class R>
struct bound_as {
    bool ok = false;
    // Empty when the binding succeeded, so two successes compare equal by their records alone.
    std::string error;
    R record;
    bool operator==(const bound_as&) const = default;
};

// googletest finds this by argument-dependent lookup and uses it in failure messages, which then
// show the outcome and the record as JSON in place of raw bytes.
template <class R>
void PrintTo(const bound_as<R>& b, std::ostream* os) {
    *os << (b.ok ? "bound " : "failed (" + b.error + ") ") << json::to_indented(b.record);
}

// Binds `body` given in pieces of the sizes listed (what is left goes as one last piece), starting
// from `start`.
template <class R>
bound_as<R> bind_cut(const std::string& body, std::vector<std::size_t> sizes, const R& start) {
    // The added size covers whatever is left, and std::min trims it: a body of 10 bytes with sizes
    // {3} comes as 3 and then 7. The sizes listed have to be above zero, as an empty piece means
    // the end of the body.
    sizes.push_back(body.size());
    std::size_t at = 0;
    std::size_t next = 0;
    bound_as<R> out{false, "", start};
    auto r = json::bind_pieces(
        [&]() -> std::string_view {
            // An empty view tells bind_pieces that the body has ended. The check stands before
            // sizes[next++], so no size is used up once all bytes are given.
            if (at == body.size()) return {};
            const std::size_t size = std::min(sizes[next++], body.size() - at);
            // A view into `body`, which outlives the call, so a piece stays readable after the
            // next one is asked for.
            const std::string_view piece = std::string_view(body).substr(at, size);
            at += size;
            return piece;
        },
        out.record);
    out.ok = r.has_value();
    if (!r) out.error = r.error().text;
    return out;
}

// Whatever the cuts, a body binds as it does whole: the same outcome, error text and record.
template <class R>
void expect_cuts_bind_as_whole(const std::string& body, const R& start) {
    // An uncut body given as one piece is the measure. It is first held against json::bind itself,
    // so the two entry points have to agree before any cut is tried.
    const bound_as<R> whole = bind_cut(body, {}, start);
    R direct = start;
    const auto r = json::bind(body, direct);
    EXPECT_EQ(whole, (bound_as<R>{r.has_value(), r ? "" : r.error().text, direct})) << body;
    EXPECT_EQ(bind_cut(body, std::vector<std::size_t>(body.size(), 1), start), whole) << body << " byte by byte";
    // Each place where the body can be cut in two, so a cut falls inside every escape, number,
    // literal and UTF-8 sequence in it. Zero is left out, as the first piece would then be empty
    // and end the body.
    for (std::size_t cut = 1; cut < body.size(); ++cut)
        EXPECT_EQ(bind_cut(body, {cut}, start), whole) << body << " cut at " << cut;
}

TEST(Binding, PiecesCutAnywhereBindAsTheWholeBody) {
    // Bodies that bind, that mismatch, that are malformed and that end early, because the rules
    // for the record differ between them and a cut must not turn one kind into another.
    const std::vector<std::string> bodies = {
        R"({"tid": 3, "name": "a", "points": 5})",
        " \r\n\t{ \"TID\" : -12 , \"n\\u0061me\" :\"\\ud83d\\ude00 \xc3\xa9\xe2\x82\xac\xff\" } trailing",
        R"({"name": "a", "name": "b", "x": {"name": [1, "}]\"", {"z": null}]}, "points": 9223372036854775807})",
        R"({"tid": 1.5, "name": "kept", "points": "5"})",
        R"({"tid": 99999999999999999999, "points": 1e2})",
        R"({"name": null, "tid": 0}{"name": "never read"})",
        "null",
        " null ",
        "nul",
        "[]",
        "\"a\"",
        "12",
        "12 ",
        "-0.5e+7x",
        "true",
        "",
        "   ",
        R"({"name": "a", "tid": 1)",
        R"({"name": "a\u00)",
        R"({"name": "a", "tid": 1,})",
        R"({"tid": 01})",
        "{\"name\": \"a\x01\"}",
    };
    // Starting from `filled` makes it visible if a cut body were to write members before the
    // defect is found.
    for (const std::string& body : bodies) expect_cuts_bind_as_whole(body, filled);
    // Lists get bodies of their own, as their elements are objects that a cut can split. The
    // second body repeats the key, so the later array has to meet the elements of the first even
    // when these came in another piece.
    expect_cuts_bind_as_whole(std::string(R"({"tasks": [{"tid": 1, "name": "a"}, null, {"NAME": "b", "points": [2]}]})"),
                              taskArray{});
    expect_cuts_bind_as_whole(std::string(R"({"tasks": [{"tid": 1}, {"tid": 2}], "tasks": [{"name": "c"}]})"),
                              taskArray{});
}

// An object that spans pieces is kept in blocks until it is complete: a value that fills blocks
// exactly, or just misses or passes their end, binds as it does whole.
TEST(Binding, ObjectsLargerThanAKeptBlockBindWhole) {
    // Taken from the code under test, so the sizes below stay at the block's edges if the constant
    // changes.
    constexpr std::size_t block = json::detail::kept_bytes::block_size;
    const std::string start = "{\"tid\": 4, \"name\": \"";
    const std::string end = "\", \"points\": 2}";
    for (std::size_t size : {block - 1, block, block + 1, 3 * block + 17}) {
        // The name is made as long as needed for the whole body to have `size` bytes: the text
        // around it takes 20 + 15, so the name has size - 35.
        const std::size_t text = size - start.size() - end.size();
        std::string name;
        // The letters run through the alphabet, so bytes that were lost or shifted where two
        // blocks meet would change the name.
        for (std::size_t i = 0; i < text; ++i) name += static_cast<char>('a' + i % 26);
        const std::string body = start + name + end;
        ASSERT_EQ(body.size(), size);
        for (std::size_t piece : {std::size_t(4096), std::size_t(7), block}) {
            // The added entry covers the remainder: 100 bytes by 7 need 100 / 7 + 1 = 15 pieces,
            // the last of 2 bytes.
            std::vector<std::size_t> sizes(body.size() / piece + 1, piece);
            EXPECT_EQ(bind_cut(body, sizes, task{}), (bound_as<task>{true, "", task{4, name, 2}}))
                << size << " bytes in pieces of " << piece;
        }
    }
}

// The pieces after the value's end stay with the connection, to be thrown away: binding never asks
// for them. Only a number at the top needs the byte after it (or the body's end) to know its end.
TEST(Binding, AsksForPiecesOnlyUntilTheValueIsComplete) {
    // The piece "never" marks what must not be asked for. In {"12", "3", " never"} the third piece
    // has a leading space and is allowed, since the number 123 is not known to have ended before
    // it. A string at the top is refused but still read to the end of its body, which with the
    // empty piece makes 4 requests for 3 pieces.
    const struct {
        std::vector<std::string> pieces;
        std::size_t asked;  // pieces asked for, an empty one at the end counted
        bool ok;
    } cases[] = {
        {{"{\"name\"", ": \"a\"}", "never"}, 2, true},
        {{"  ", "\n", "{}", "never"}, 3, true},
        {{"  nu", "ll", "never"}, 2, true},
        {{"{\"name\": \"a\"}  ", "never"}, 1, true},
        {{"[1, 2", "]", "never"}, 2, false},
        {{"12", "3", " never"}, 3, false},
        {{"12"}, 2, false},
        {{"{\"name\": \"a"}, 2, false},
        {{"\"a string", " that ends only", " with its body"}, 4, false},
    };
    for (const auto& c : cases) {
        std::size_t asked = 0;
        task t;
        auto r = json::bind_pieces(
            [&]() -> std::string_view {
                // Counted before the check for the end, so that the request answered by an empty
                // view is in the number too.
                ++asked;
                if (asked > c.pieces.size()) return {};
                if (c.pieces[asked - 1] == "never") ADD_FAILURE() << "a piece after the value was asked for";
                return c.pieces[asked - 1];
            },
            t);
        EXPECT_EQ(r.has_value(), c.ok) << c.pieces[0];
        EXPECT_EQ(asked, c.asked) << c.pieces[0];
    }
}

TEST(Binding, BindsFromAViewThatIsNotTerminated) {
    // the value ends exactly at the view's end; the byte after it in memory must not be read as part of it
    const std::string storage = "{\"tid\": 12}3";
    task t;
    EXPECT_TRUE(json::bind(std::string_view(storage).substr(0, storage.size() - 1), t).has_value());
    EXPECT_EQ(t.TID, 12);
    // The view ends inside the string, although the closing quote is the next byte in memory. The
    // binding has to fail and leave the record empty, without "ab" in it.
    const std::string cut = "{\"name\": \"ab\"";
    task u;
    EXPECT_FALSE(json::bind(std::string_view(cut).substr(0, cut.size() - 1), u).has_value());
    EXPECT_EQ(u, task{});
}

}  // namespace
