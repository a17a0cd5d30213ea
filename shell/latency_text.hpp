#pragma once
// The text of a duration as the request log line shows it.

#include <chrono>
#include <string>

namespace tally::shell {

// "0s" for zero; below 1µs the nanoseconds ("850ns"); below 1ms the microseconds ("15.3µs", with
// U+00B5); below 1s the milliseconds ("1.234567ms"); from 1s on hours, minutes and seconds, each
// larger unit only when it is reached ("2.000123s", "1m15s", "1h0m0s"). The last unit keeps the
// exact fraction with trailing zeros and a bare point dropped. A negative duration gets a leading
// "-". Thread-safe; allocates only the result.
std::string latency_text(std::chrono::nanoseconds d);

}  // namespace tally::shell
