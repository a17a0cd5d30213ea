#include "tools/admin/deliver.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include <curl/curl.h>

#include "base/write_all.hpp"
#include "base/system_error.hpp"

namespace tally::admin {
namespace {

struct curl_cleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one exchange gave: the status, and where a redirect points.
struct answer {
    long status = 0;
    std::string location;
};

struct body_counter {
    std::size_t limit = 0;
    std::size_t read = 0;
    bool over = false;
};

// Counts the answer's body and stops the transfer once it is past the limit: the status is known by then.
std::size_t count_body(char*, std::size_t size, std::size_t count, void* user) {
    auto* counter = static_cast<body_counter*>(user);
    const std::size_t n = size * count;
    if (counter->read + n > counter->limit) {
        counter->over = true;
        return 0;
    }
    counter->read += n;
    return n;
}

std::string time_text(const post_limits& limits) {
    return "no answer within " + std::to_string(limits.time.count() / 1000) + " s";
}

// One POST to `url`, without following a redirect, within `left`.
base::expected<answer, admin_error> exchange(const std::string& url, const header_list& headers, const std::string& body,
                                            const std::string& ca_file, const post_limits& limits,
                                            std::chrono::milliseconds left) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return failure("libcurl could not start");
    std::unique_ptr<CURL, curl_cleanup> easy(curl_easy_init());
    if (!easy) return failure("libcurl could not start");
    CURL* c = easy.get();
    curl_slist* raw_list = nullptr;
    for (const auto& [name, value] : headers) raw_list = curl_slist_append(raw_list, (name + ": " + value).c_str());
    // no "Accept: */*" of curl's own, and no wait for "100 Continue" before a larger body
    raw_list = curl_slist_append(raw_list, "Accept:");
    raw_list = curl_slist_append(raw_list, "Expect:");
    std::unique_ptr<curl_slist, curl_cleanup> list(raw_list);
    char error_text[CURL_ERROR_SIZE] = "";
    body_counter counter{limits.answer_bytes};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // the file named here, and the system's directory of authorities all the same
    if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "tally-admin");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, count_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &counter);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode rc = curl_easy_perform(c);
    answer got;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &got.status);
    if (rc == CURLE_OPERATION_TIMEDOUT) return failure(time_text(limits));
    // an answer longer than is read was stopped on purpose: its status is what counts
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && counter.over && got.status != 0))
        return failure(error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc)));
    const char* location = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) got.location = location;
    return got;
}

bool same_origin(const web_address& a, const web_address& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace

base::expected<web_address, admin_error> parse_web_address(const std::string& url) {
    web_address address;
    std::string rest;
    if (url.rfind("https://", 0) == 0) {
        address = {"https", "", "443"};
        rest = url.substr(8);
    } else if (url.rfind("http://", 0) == 0) {
        address = {"http", "", "80"};
        rest = url.substr(7);
    } else {
        return failure("not an http:// or https:// address");
    }
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return failure("white space or a control character in the address");
    const auto slash = rest.find_first_of("/?#");
    if (slash != std::string::npos) {
        address.target = rest.substr(slash);
        if (address.target.front() != '/') address.target.insert(0, "/");
        rest.resize(slash);
    }
    if (rest.find('@') != std::string::npos)
        return failure("a user and password in the address: put a token in a token file instead");
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return failure("an IPv6 address without its ]");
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
    const bool digits = !address.port.empty() && address.port.size() <= 5 &&
                        address.port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(address.port) < 1 || std::stoi(address.port) > 65535) return failure("a bad port");
    return address;
}

std::string shown_address(const std::string& url) {
    auto address = parse_web_address(url);
    if (!address) return "an address that is not http:// or https://";
    const bool v6 = address->host.find(':') != std::string::npos;
    return (address->scheme == "https" ? "https://" : "") + (v6 ? "[" + address->host + "]" : address->host) + ":" +
           address->port;
}

done http_post(const std::string& url, const header_list& headers, const std::string& body, const std::string& ca_file,
               const post_limits& limits) {
    auto first = parse_web_address(url);
    if (!first) return base::unexpected(first.error());
    const auto give_up = std::chrono::steady_clock::now() + limits.time;
    std::string at = url;
    for (int hop = 0;; ++hop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) return failure(time_text(limits));
        auto got = exchange(at, headers, body, ca_file, limits, left);
        if (!got) return base::unexpected(got.error());
        const long status = got->status;
        if (status >= 200 && status <= 299) return {};
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || got->location.empty()) return failure("the server answered " + std::to_string(status));
        auto next = parse_web_address(got->location);
        if (!next || !same_origin(*next, *first))
            return failure("the server answered " + std::to_string(status) + ", a redirect to " + shown_address(got->location) +
                           ", which is not followed: a token goes to the server the reminders file names only");
        if (hop == limits.redirects)
            return failure("the server answered " + std::to_string(status) + " again after " +
                           std::to_string(limits.redirects) + " redirects");
        at = got->location;
    }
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
