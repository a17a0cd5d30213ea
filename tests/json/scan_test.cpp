#include "json/scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;
using tally::json::detail::value_scanner;
using status = value_scanner::status;

namespace {

// What scanning a body gave: where the value lies, or why it failed, and how many bytes had been fed
// when the scanner said so (the body's size + 1 when only the end of the body settled it).
struct outcome {
    status result = status::more;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string error;
    std::size_t settled_after = 0;
    bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const outcome& o) {
    return os << (o.result == status::complete ? "complete [" : "failed [") << o.begin << ", " << o.end << ") \""
              << o.error << "\" after " << o.settled_after;
}

// Feeds the body in the given pieces (their sizes, in order; what is left goes as one last piece),
// then the end of the body if the scanner still wants more.
outcome scan(const std::string& body, const std::vector<std::size_t>& sizes) {
    value_scanner s;
    outcome o;
    std::size_t at = 0;
    std::vector<std::size_t> pieces = sizes;
    pieces.push_back(body.size());
    for (std::size_t size : pieces) {
        if (at == body.size()) break;
        size = std::min(size, body.size() - at);
        o.result = s.feed(std::string_view(body).substr(at, size));
        at += size;
        if (o.result != status::more) break;
    }
    if (o.result == status::more) {
        o.result = s.finish();
        o.settled_after = body.size() + 1;
    } else {
        // within a piece, the byte that settled it: bytewise feeding tells it exactly
        o.settled_after = at;
    }
    if (o.result == status::complete) {
        o.begin = s.begin();
        o.end = s.end();
    } else {
        o.error = s.error();
    }
    return o;
}

outcome bytewise(const std::string& body) { return scan(body, std::vector<std::size_t>(body.size(), 1)); }

struct scan_case {
    std::string body;
    outcome want;  // as fed one byte at a time
};

outcome complete(std::size_t begin, std::size_t end, std::size_t settled_after) {
    return {status::complete, begin, end, "", settled_after};
}
outcome failed(std::string error, std::size_t settled_after) {
    return {status::failed, 0, 0, std::move(error), settled_after};
}

const std::vector<scan_case>& cases() {
    static const std::vector<scan_case> table = {
        // a value other than a number ends with its own last byte: nothing after it is asked for
        {R"({"a": [1, -2.5e+3, "x\"\\\u00e9", {"b": null}, [], {}], "c": true})" "tail", complete(0, 66, 66)},
        {" \t\r\n{}x", complete(4, 6, 6)},
        {"[]]", complete(0, 2, 2)},
        {R"("a\u12Ab\n")" "\"", complete(0, 11, 11)},
        {"true{", complete(0, 4, 4)},
        {"false", complete(0, 5, 5)},
        {"nullnull", complete(0, 4, 4)},
        {"[[[[1]]]]", complete(0, 9, 9)},
        // a number at the top level ends only with the byte after it, which is not the value's, or
        // with the body
        {"12", complete(0, 2, 3)},
        {"12 ", complete(0, 2, 3)},
        {"12x", complete(0, 2, 3)},
        {"-0.5e-7,", complete(0, 7, 8)},
        {"01", complete(0, 1, 2)},
        {"0", complete(0, 1, 2)},
        {"1E5", complete(0, 3, 4)},
        {"  7", complete(2, 3, 4)},
        // empty, cut short, or wrong: the same texts and offsets however the body is cut
        {"", failed("the body is empty", 1)},
        {" \r\n\t", failed("the body holds only white space", 5)},
        {"nul", failed("the body ends inside a JSON value (offset 3)", 4)},
        {"nulx", failed("unexpected byte 0x78 at offset 3", 4)},
        {"1.", failed("the body ends inside a JSON value (offset 2)", 3)},
        {"1.x", failed("unexpected byte 0x78 at offset 2", 3)},
        {"-", failed("the body ends inside a JSON value (offset 1)", 2)},
        {"-x", failed("unexpected byte 0x78 at offset 1", 2)},
        {"1e", failed("the body ends inside a JSON value (offset 2)", 3)},
        {"1e+", failed("the body ends inside a JSON value (offset 3)", 4)},
        {"1e+a", failed("unexpected byte 0x61 at offset 3", 4)},
        {"[1", failed("the body ends inside a JSON value (offset 2)", 3)},
        {"[1 ", failed("the body ends inside a JSON value (offset 3)", 4)},
        {R"({"a":1)", failed("the body ends inside a JSON value (offset 6)", 7)},
        {R"({"a":"x)", failed("the body ends inside a JSON value (offset 7)", 8)},
        {R"({"a":"\)", failed("the body ends inside a JSON value (offset 7)", 8)},
        {R"({"a":"\u00)", failed("the body ends inside a JSON value (offset 10)", 11)},
        {R"({"a" 1})", failed("unexpected byte 0x31 at offset 5", 6)},
        {R"({"a":1,})", failed("unexpected byte 0x7d at offset 7", 8)},
        {R"({1:2})", failed("unexpected byte 0x31 at offset 1", 2)},
        {"[1,]", failed("unexpected byte 0x5d at offset 3", 4)},
        {"[1}", failed("unexpected byte 0x7d at offset 2", 3)},
        {"[01]", failed("unexpected byte 0x31 at offset 2", 3)},
        {"\"a\x01\"", failed("unexpected byte 0x01 at offset 2", 3)},
        {R"("\x")", failed("unexpected byte 0x78 at offset 2", 3)},
        {R"("\u12g4")", failed("unexpected byte 0x67 at offset 5", 6)},
        {"\xef\xbb\xbf{}", failed("unexpected byte 0xef at offset 0", 1)},
        {"{\"a\":1\x00}"s, failed("unexpected byte 0x00 at offset 6", 7)},
        {"True", failed("unexpected byte 0x54 at offset 0", 1)},
        {"+1", failed("unexpected byte 0x2b at offset 0", 1)},
    };
    return table;
}

TEST(ValueScanner, FindsTheEndOfTheFirstValueOrWhyThereIsNone) {
    for (const auto& [body, want] : cases()) EXPECT_EQ(bytewise(body), want) << body;
}

// The connection hands the body over in whatever pieces the network made: any cut, or cuts at every
// byte, must give what the whole body gives.
TEST(ValueScanner, PiecesCutAnywhereGiveTheOutcomeOfTheWholeBody) {
    for (const auto& [body, want] : cases()) {
        outcome whole = scan(body, {});
        EXPECT_EQ(whole.result, want.result) << body;
        EXPECT_EQ(whole.begin, want.begin) << body;
        EXPECT_EQ(whole.end, want.end) << body;
        EXPECT_EQ(whole.error, want.error) << body;
        for (std::size_t cut = 1; cut < body.size(); ++cut) {
            outcome two = scan(body, {cut});
            EXPECT_EQ(two.result, whole.result) << body << " cut at " << cut;
            EXPECT_EQ(two.begin, whole.begin) << body << " cut at " << cut;
            EXPECT_EQ(two.end, whole.end) << body << " cut at " << cut;
            EXPECT_EQ(two.error, whole.error) << body << " cut at " << cut;
            for (std::size_t second = 1; cut + second < body.size(); ++second) {
                outcome three = scan(body, {cut, second});
                EXPECT_EQ(three.result, whole.result) << body << " cut at " << cut << " and " << cut + second;
                EXPECT_EQ(three.error, whole.error) << body << " cut at " << cut << " and " << cut + second;
                EXPECT_EQ(three.end, whole.end) << body << " cut at " << cut << " and " << cut + second;
            }
        }
    }
}

TEST(ValueScanner, NestingBeyondTheLimitFailsAtTheLevelThatPassesIt) {
    const std::string ok = std::string(10000, '[') + std::string(10000, ']');
    EXPECT_EQ(bytewise(ok), complete(0, 20000, 20000));
    const std::string deep = std::string(10001, '[') + std::string(10001, ']');
    const outcome want = failed("JSON nested deeper than 10000 levels", 10001);
    EXPECT_EQ(bytewise(deep), want);
    for (std::size_t cut : {std::size_t(1), std::size_t(64), std::size_t(10000), std::size_t(10001)})
        EXPECT_EQ(scan(deep, {cut}).error, want.error) << cut;
}

}  // namespace
