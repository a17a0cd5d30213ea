#pragma once
// A raw HTTP client for the server tests: real sockets, bytes as they are on the wire. Replies are
// cut apart only as far as needed to know where one ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/request.hpp"

namespace tally::http::testing {

// The whole body of a request, read piece by piece, for handlers that echo it.
inline std::string whole_body(request& req) {
    std::string body;
    for (std::string_view piece; !(piece = req.read_body_piece()).empty();) body += piece;
    return body;
}

// "Date: Sun, 06 Nov 1994 08:49:37 GMT" becomes "Date: *", so that replies compare exactly.
inline std::string mask_date(std::string s) {
    static const std::regex date("\r\nDate: [A-Z][a-z][a-z], \\d\\d [A-Z][a-z][a-z] \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n");
    return std::regex_replace(s, date, "\r\nDate: *\r\n");
}

class client {
public:
    explicit client(unsigned short port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    }
    ~client() {
        if (fd_ >= 0) ::close(fd_);
    }
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    int fd() const { return fd_; }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                ADD_FAILURE() << "send failed: " << std::strerror(errno);
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void shut_write() { ::shutdown(fd_, SHUT_WR); }

    // Closes so that the system resets the connection instead of ending it in order.
    void reset() {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd_);
        fd_ = -1;
    }

    // The next reply, head and body. `no_body` for replies to HEAD. A 1xx comes back on its own.
    std::string reply(bool no_body = false) {
        std::size_t head_end;
        while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos) {
            if (!more()) return take(buf_.size());
        }
        head_end += 4;
        std::string head = buf_.substr(0, head_end);
        int status = std::stoi(head.substr(9, 3));
        if (no_body || status < 200 || status == 204 || status == 304) return take(head_end);
        if (header(head, "Transfer-Encoding") == "chunked") {
            std::size_t at = head_end;
            for (;;) {
                std::size_t eol;
                while ((eol = buf_.find("\r\n", at)) == std::string::npos) {
                    if (!more()) return take(buf_.size());
                }
                std::size_t size = std::stoul(buf_.substr(at, eol - at), nullptr, 16);
                std::size_t need = eol + 2 + size + 2;
                if (size == 0) {
                    // no trailers come from this server: the last chunk ends with one empty line
                    while (buf_.size() < need) {
                        if (!more()) return take(buf_.size());
                    }
                    return take(need);
                }
                while (buf_.size() < need) {
                    if (!more()) return take(buf_.size());
                }
                at = need;
            }
        }
        std::string cl = header(head, "Content-Length");
        if (!cl.empty()) {
            std::size_t need = head_end + std::stoul(cl);
            while (buf_.size() < need) {
                if (!more()) return take(buf_.size());
            }
            return take(need);
        }
        while (more()) {
        }
        return take(buf_.size());
    }

    // At least `n` bytes as they come, or what came before the server closed.
    std::string some(std::size_t n) {
        while (buf_.size() < n) {
            if (!more()) break;
        }
        return take(std::min(n, buf_.size()));
    }

    // Everything until the server closes its side.
    std::string rest() {
        while (more()) {
        }
        return take(buf_.size());
    }

    // Whether the server ends the connection now (nothing more arrives before its end).
    bool closed() {
        if (!buf_.empty()) return false;
        return !more() && buf_.empty();
    }

    // Whether the server sent anything within `ms`; for replies that must not come.
    bool quiet_for(int ms) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 0;
    }

private:
    // Reads more into the buffer; false at the end of the stream (or after a long silence, which
    // fails the test instead of hanging it).
    bool more() {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, 10000);
        if (r <= 0) {
            ADD_FAILURE() << "no data from the server for 10s";
            return false;
        }
        char tmp[65536];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.append(tmp, static_cast<std::size_t>(n));
        return true;
    }

    std::string take(std::size_t n) {
        std::string out = buf_.substr(0, n);
        buf_.erase(0, n);
        return out;
    }

    static std::string header(const std::string& head, std::string_view name) {
        std::string key = "\r\n" + std::string(name) + ": ";
        std::size_t at = head.find(key);
        if (at == std::string::npos) return {};
        at += key.size();
        return head.substr(at, head.find("\r\n", at) - at);
    }

    int fd_ = -1;
    std::string buf_;
};

}  // namespace tally::http::testing
