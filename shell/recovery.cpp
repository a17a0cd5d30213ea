#include "shell/recovery.hpp"

#include <chrono>
#include <memory>
#include <optional>

#include "base/error_log.hpp"

#include "shell/raised.hpp"
#include "shell/recovery_report.hpp"

namespace tally::shell {
namespace {

void report_and_abort(context& c, report_limit* limit, std::string_view value_text, const trace& where) {
    std::optional<std::uint64_t> held_back = limit ? limit->pass(std::chrono::steady_clock::now()) : 0;
    if (held_back) {
        if (*held_back > 0) base::log_error(held_back_text(*held_back, limit->per_second()));
        std::optional<std::string> dump;
        if (c.mode() == mode::verbose) dump = request_dump(c.request());
        write_report(recovery_report(std::chrono::system_clock::now(), dump, value_text, where.format()));
    }
    c.abort_with_status(500);
}

}  // namespace

handler make_recovery_layer(bool limited) {
    // shared by every request of the engine, which lives for the process
    std::shared_ptr<report_limit> limit = limited ? std::make_shared<report_limit>() : nullptr;
    return [limit](context& c) {
        try {
            c.next();
        } catch (const raised& failure) {
            if (!failure.has_value()) return;
            report_and_abort(c, limit.get(), failure.value_text(), failure.where());
        } catch (const std::exception& failure) {
            // a failure that nobody raised on purpose still must not take the process down
            report_and_abort(c, limit.get(), failure.what(), trace{});
        } catch (...) {
            report_and_abort(c, limit.get(), "a failure of no known kind", trace{});
        }
    };
}

}  // namespace tally::shell
