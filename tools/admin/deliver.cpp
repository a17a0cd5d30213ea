#include "tools/admin/deliver.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "base/write_all.hpp"
#include "base/system_error.hpp"

namespace tally::admin {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

base::expected<http_address, admin_error> parse_http_address(const std::string& url) {
    if (url.rfind("https://", 0) == 0)
        return failure("https is not supported; give the server's plain http:// address on the household's network");
    if (url.rfind("http://", 0) != 0) return failure("not an http:// address");
    std::string rest = url.substr(7);
    http_address address;
    const auto slash = rest.find_first_of("/?");
    if (slash != std::string::npos) {
        address.target = rest.substr(slash);
        if (address.target.front() == '?') address.target.insert(0, "/");
        rest.resize(slash);
    }
    if (rest.find('@') != std::string::npos) return failure("a user and password in the address would travel in the clear");
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return failure("an IPv6 address without its ]");
        // "[::1]:8080" has its closing bracket at index 4, which gives the host "::1", kept
        // without brackets, and the port "8080".
        address.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return failure("a bad port");
            address.port = rest.substr(close + 2);
        }
    } else if (const auto colon = rest.find(':'); colon != std::string::npos) {
        address.host = rest.substr(0, colon);
        address.port = rest.substr(colon + 1);
    } else {
        address.host = rest;
    }
    if (address.host.empty()) return failure("no host");
    if (address.port.empty() || address.port.find_first_not_of("0123456789") != std::string::npos)
        return failure("a bad port");
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return failure("white space or a control character in the address");
    return address;
}

std::string shown_address(const std::string& url) {
    auto address = parse_http_address(url);
    // The text is fixed so that a refused address, which may hold a password, is not echoed.
    if (!address) return "an address that is not http://";
    const bool v6 = address->host.find(':') != std::string::npos;
    return (v6 ? "[" + address->host + "]" : address->host) + ":" + address->port;
}

done http_post(const std::string& url, const header_list& headers, const std::string& body, std::chrono::milliseconds limit) {
    auto address = parse_http_address(url);
    if (!address) return base::unexpected(address.error());
    asio::io_context io;
    beast::tcp_stream stream(io);
    http::request<http::string_body> request{http::verb::post, address->target, 11};
    request.set(http::field::host, address->port == "80" ? address->host : address->host + ":" + address->port);
    request.set(http::field::user_agent, "tally-admin");
    // set replaces a field of the same name, so a caller's header wins over the User-Agent above.
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body() = body;
    // Content-Length is worked out from the body, so this has to come after the body is set.
    request.prepare_payload();
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    beast::error_code failed;
    const char* stage = "resolving the host";
    asio::ip::tcp::resolver resolver(io);
    // Each handler starts the next step; after an error nothing more is queued and io.run()
    // returns, with `stage` naming the step that failed. Beast's stream timeouts act on
    // asynchronous operations only, hence callbacks in a call that blocks anyway.
    resolver.async_resolve(address->host, address->port, [&](beast::error_code ec, asio::ip::tcp::resolver::results_type found) {
        if (ec) return void(failed = ec);
        stage = "connecting";
        // Set once, after the lookup: connecting, sending and reading share this one limit.
        stream.expires_after(limit);
        stream.async_connect(found, [&](beast::error_code ec, const asio::ip::tcp::endpoint&) {
            if (ec) return void(failed = ec);
            stage = "sending";
            http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
                if (ec) return void(failed = ec);
                stage = "waiting for the answer";
                http::async_read(stream, buffer, response, [&](beast::error_code ec, std::size_t) { failed = ec; });
            });
        });
    });
    io.run();
    if (failed == beast::error::timeout) return failure(std::string("no answer within the time allowed, ") + stage);
    if (failed) return failure(std::string(stage) + ": " + failed.message());
    const unsigned status = response.result_int();
    if (status < 200 || status > 299) return failure("the server answered " + std::to_string(status));
    return {};
}

done send_mail(const std::string& sendmail, const std::string& address, const std::string& message) {
    int in[2];
    // Both ends close at exec. Otherwise the child would hold a write end of its own standard
    // input and never see the end of the message.
    if (::pipe2(in, O_CLOEXEC) != 0) return failure("cannot make a pipe: " + base::system_error_text(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(in[0]);
        ::close(in[1]);
        return failure("cannot start " + sendmail + ": " + base::system_error_text(error));
    }
    if (child == 0) {
        ::dup2(in[0], STDIN_FILENO);
        // -oi keeps a line with a single dot from ending the message, and -- keeps an address that
        // starts with a dash from being read as an option.
        const char* argv[] = {sendmail.c_str(), "-oi", "--", address.c_str(), nullptr};
        ::execv(sendmail.c_str(), const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(in[0]);
    // a sendmail that exits early closes the pipe: its exit status tells, not SIGPIPE
    const auto old = ::signal(SIGPIPE, SIG_IGN);
    // The outcome is held back until the child has been waited for, since its exit status explains
    // a broken pipe better.
    const bool written = base::write_all(in[1], message).has_value();
    ::close(in[1]);
    ::signal(SIGPIPE, old);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return failure("cannot run " + sendmail);
    if (!WIFEXITED(status)) return failure(sendmail + " was ended by signal " + std::to_string(WTERMSIG(status)));
    if (WEXITSTATUS(status) != 0) return failure(sendmail + " exited with status " + std::to_string(WEXITSTATUS(status)));
    if (!written) return failure(sendmail + " did not take the whole message");
    return {};
}

}  // namespace tally::admin
