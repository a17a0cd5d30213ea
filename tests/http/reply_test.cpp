// The reply's two ways of ending a body quickly, over an in-memory stream that counts its sends:
// write_final (a chunked body's last chunk and end in one send) and write_file (a file's bytes sent
// from the file). The bytes on the wire are those of plain writes in every case.

#include "http/reply.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "http/byte_stream.hpp"
#include "http/connection.hpp"
#include "tests/support/temp_dir.hpp"
#include "wire.hpp"

namespace tally::http {
namespace {

using testing::mask_date;

// What the peer saw of one exchange. The number of sends tells apart replies whose bytes are
// equal.
struct outcome {
    std::string bytes;  // with the Date masked
    std::size_t sends = 0;
    bool closed = false;
};

// Runs a whole connection over one canned request. The stream is read only after serve_connection
// has returned, so the bytes and sends include what the server adds once the handler is done.
outcome serve_one(const std::string& request, const handler& h) {
    memory_stream s(request);
    serve_connection(s, h, "192.0.2.1:1234");
    return {mask_date(s.output()), s.sends(), s.closed()};
}

const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string head = "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string get_1_0 = "GET / HTTP/1.0\r\n\r\n";

// The head of a reply whose length was unknown when it went out: no Content-Length, and the fields
// in sorted order.
const std::string chunked_head =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\nTransfer-Encoding: chunked\r\n\r\n";

// Frames n equal bytes as one chunk, with the size in lower-case hex and no leading zeros: 5000
// gives "1388". The buffer has room for the 16 digits of a 64-bit size and the closing zero.
std::string chunk(std::size_t n, char c) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx", n);
    return std::string(size) + "\r\n" + std::string(n, c) + "\r\n";
}

TEST(Reply, WriteFinalSendsTheLastChunkAndTheEndTogether) {
    // Makes a handler that writes the pieces in turn, each in its own letter so that a swapped or
    // merged piece shows in the bytes. The list is captured by value, because the handler runs
    // after this call has returned.
    auto writes = [](std::vector<std::pair<std::size_t, bool>> pieces) {  // (size, final)
        return [pieces](request&, response_writer& w) {
            char c = 'a';
            for (auto [n, final] : pieces) {
                std::string bytes(n, c++);
                if (final) (void)w.write_final(bytes);
                else (void)w.write(bytes);
            }
        };
    };
    struct row {
        std::string name;
        std::string request;
        handler h;
        std::string want;
        std::size_t sends;
    };
    // The hold is 2048 bytes. 2048 held bytes and one final byte pass it, so the head, chunks of
    // 800 and 1 in hex and the end leave in one send. A plain write of 5000 goes out at once,
    // which is why whatever follows it costs a second send. A final write of 100 stays within the
    // hold and gets a Content-Length instead of chunks.
    const std::vector<row> cases = {
        {"one large final write", get, writes({{5000, true}}), chunked_head + chunk(5000, 'a') + "0\r\n\r\n", 1},
        // a plain write leaves the end to the end of the exchange: the same bytes in two sends
        {"one large plain write", get, writes({{5000, false}}), chunked_head + chunk(5000, 'a') + "0\r\n\r\n", 2},
        {"a final write under the send batch", get, writes({{3000, true}}), chunked_head + chunk(3000, 'a') + "0\r\n\r\n", 1},
        {"held bytes, then the final one past the hold", get, writes({{2048, false}, {1, true}}),
         chunked_head + chunk(2048, 'a') + chunk(1, 'b') + "0\r\n\r\n", 1},
        {"streaming, then a final write", get, writes({{5000, false}, {10, true}}),
         chunked_head + chunk(5000, 'a') + chunk(10, 'b') + "0\r\n\r\n", 2},
        {"streaming, then an empty final write", get, writes({{5000, false}, {0, true}}),
         chunked_head + chunk(5000, 'a') + "0\r\n\r\n", 2},
        {"a final write that fits the hold", get, writes({{100, true}}),
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\n" +
             std::string(100, 'a'),
         1},
        {"HEAD: no chunk and no end", head, writes({{5000, true}}), chunked_head, 1},
        {"HTTP/1.0: the body runs to the close", get_1_0, writes({{5000, true}}),
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\n" +
             std::string(5000, 'a'),
         1},
    };
    for (const row& r : cases) {
        outcome o = serve_one(r.request, r.h);
        EXPECT_EQ(o.bytes, r.want) << r.name;
        EXPECT_EQ(o.sends, r.sends) << r.name;
    }
}

TEST(Reply, NoBodyByteFollowsTheFinalWrite) {
    std::string failure;
    outcome o = serve_one(get, [&](request&, response_writer& w) {
        (void)w.write_final(std::string(5000, 'a'));
        // The refusal comes back as this write's result, and the bytes compared below show that
        // nothing of the late write reached the wire.
        auto late = w.write("late");
        failure = late ? "accepted" : late.error().text;
    });
    EXPECT_EQ(o.bytes, chunked_head + chunk(5000, 'a') + "0\r\n\r\n");
    EXPECT_EQ(failure, "http: wrote after the end of the body");
    // also before anything went out: the held bytes are the whole body
    o = serve_one(get, [&](request&, response_writer& w) {
        (void)w.write_final("ab");
        // Two bytes fit the hold, so the body is closed while it may still be in memory; the
        // length stays 2 and does not grow to 3.
        auto late = w.write("c");
        failure = late ? "accepted" : late.error().text;
    });
    EXPECT_EQ(o.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\nab");
    EXPECT_EQ(failure, "http: wrote after the end of the body");
}

// Gives each test a file of 5000 known bytes and an open descriptor for it. The handlers made here
// write into the fixture, so they must run while it lives.
class ReplyFile : public ::testing::Test {
protected:
    void SetUp() override {
        content_.resize(5000);
        // The repeating alphabet makes a shifted start visible: offset 1000 begins with 'm', as
        // 1000 % 26 is 12.
        for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + i % 26);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is opened for reading.
        std::ofstream(dir_.path() / "f", std::ios::binary) << content_;
        fd_ = ::open((dir_.path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { ::close(fd_); }

    // A handler that sends [offset, offset + length) of the file, after `prepare`, and keeps what
    // write_file answered.
    handler sends(std::uint64_t offset, std::uint64_t length, std::function<void(header_map&)> prepare = {}) {
        // Offset, length and prepare are copied into the handler, while the descriptor and the
        // answer are reached through the fixture.
        return [=, this](request&, response_writer& w) {
            // An empty function counts as false and leaves the headers alone. Otherwise they are
            // set before write_file, since they decide the framing and the type of the reply.
            if (prepare) prepare(w.header());
            auto r = w.write_file(fd_, offset, length);
            answer_ = r ? "ok" : r.error().text;
        };
    }
    static std::function<void(header_map&)> declared(std::uint64_t length, std::string type = "text/plain") {
        return [=](header_map& h) {
            h.set("Content-Length", std::to_string(length));
            // With an empty type the header stays unset, which leaves the type to be sniffed from
            // the file.
            if (!type.empty()) h.set("Content-Type", type);
        };
    }

    tally::testing::temp_dir dir_;
    std::string content_;
    int fd_ = -1;
    std::string answer_;
};

TEST_F(ReplyFile, SendsWhatPlainWritesWouldSend) {
    const std::string length_head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nContent-Type: text/plain\r\nDate: *\r\n\r\n";
    struct row {
        std::string name;
        std::string request;
        handler h;
        std::string want;
    };
    // The 20-byte stretch declares no length but fits the hold, so its length is counted; 5000
    // undeclared bytes do not fit and go out as one chunk of 1388 in hex. For HEAD, write_file
    // still answers ok although no file byte is sent.
    const std::vector<row> cases = {
        {"the whole file by its length", get, sends(0, 5000, declared(5000)), length_head + content_},
        {"a stretch inside it", get, sends(1000, 3000, declared(3000)),
         "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nContent-Type: text/plain\r\nDate: *\r\n\r\n" +
             content_.substr(1000, 3000)},
        {"a small file stays held for its length", get, sends(10, 20),
         "HTTP/1.1 200 OK\r\nContent-Length: 20\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\n" +
             content_.substr(10, 20)},
        {"no length: chunks as plain writes make them", get, sends(0, 5000, [](header_map& h) { h.set("Content-Type", "text/plain"); }),
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: *\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + content_ +
             "\r\n0\r\n\r\n"},
        {"no type: sniffed from the file's first bytes", get, sends(0, 5000, declared(5000, "")),
         "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\n" + content_},
        {"HEAD: the head alone", head, sends(0, 5000, declared(5000)), length_head},
        {"HTTP/1.0", get_1_0, sends(0, 5000, declared(5000)),
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5000\r\nContent-Type: text/plain\r\nDate: *\r\n\r\n" + content_},
    };
    for (const row& r : cases) {
        outcome o = serve_one(r.request, r.h);
        EXPECT_EQ(o.bytes, r.want) << r.name;
        // Each run overwrites the answer, so it is checked before the next row is served.
        EXPECT_EQ(answer_, "ok") << r.name;
    }
}

TEST_F(ReplyFile, AShortFileCutsTheReplyAndClosesTheConnection) {
    // announced 6000, the file holds 5000 from 0: the peer could not tell where the reply ends
    outcome o = serve_one(get, sends(0, 6000, declared(6000)));
    EXPECT_EQ(o.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 6000\r\nContent-Type: text/plain\r\nDate: *\r\n\r\n" + content_);
    EXPECT_EQ(answer_, "http: the file ended before the bytes asked for");
    EXPECT_TRUE(o.closed);
}

TEST_F(ReplyFile, NoByteBeyondTheDeclaredLength) {
    // All 4000 declared bytes arrive, so the peer knows where the reply ends and the connection
    // can stay open even though the handler got an error.
    outcome o = serve_one(get, sends(0, 5000, declared(4000)));
    EXPECT_EQ(o.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\nContent-Type: text/plain\r\nDate: *\r\n\r\n" +
                           content_.substr(0, 4000));
    EXPECT_EQ(answer_, "http: wrote more than the declared Content-Length");
    EXPECT_FALSE(o.closed);
}

}  // namespace
}  // namespace tally::http
