/*
 * Runs the rest of the chain inside a try block and turns what escapes it into a written report
 * and an abort with 500. The handler for raised failures comes before the one for its base class,
 * which would otherwise catch them and lose their trace.
 */
#include "shell/recovery.hpp"

#include <chrono>
#include <optional>

#include "shell/raised.hpp"
#include "shell/recovery_report.hpp"

namespace tally::shell {
namespace {

void report_and_abort(context& c, std::string_view value_text, const trace& where) {
    std::optional<std::string> dump;
    if (c.mode() == mode::verbose) dump = request_dump(c.request());
    write_report(recovery_report(std::chrono::system_clock::now(), dump, value_text, where.format()));
    c.abort_with_status(500);
}

}  // namespace

handler make_recovery_layer() {
    return [](context& c) {
        try {
            c.next();
        } catch (const raised& failure) {
            // Must leave before value_text(), which dereferences an optional that is empty here.
            if (!failure.has_value()) return;
            report_and_abort(c, failure.value_text(), failure.where());
        } catch (const std::exception& failure) {
            // a failure that nobody raised on purpose still must not take the process down
            report_and_abort(c, failure.what(), trace{});
        } catch (...) {
            report_and_abort(c, "a failure of no known kind", trace{});
        }
    };
}

}  // namespace tally::shell
