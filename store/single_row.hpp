#pragma once
// The result of a single-row query: its first row, read once. A failure of the query itself is kept
// and given by the read. Holds its connection until the read ends (or until it is destroyed unread).
// Move-only, owned by one thread; the destructor releases (RAII).

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "store/arguments.hpp"
#include "store/result_set.hpp"
#include "store/store_error.hpp"

namespace tally::store {

inline constexpr std::string_view no_rows_text = "sql: no rows in result set";

class single_row {
public:
    single_row(single_row&&) noexcept = default;
    single_row& operator=(single_row&&) noexcept = default;
    single_row(const single_row&) = delete;
    single_row& operator=(const single_row&) = delete;
    ~single_row() = default;

    // Reads the first row into `dests` (as result_set::read does) and releases, on every way out.
    // Gives the query's kept failure; else the failure that ended the walk before a row; else
    // no_rows_text when there is no row. Rows after the first are never fetched. A later read
    // finds no row.
    result<void> read(std::span<const destination> dests);

    template <class... D>
    result<void> read_into(D&... d) {
        const std::array<destination, sizeof...(D)> dests{destination(&d)...};
        return read(dests);
    }

private:
    friend class prepared_statement;
    explicit single_row(store_error kept) : kept_(std::move(kept)) {}
    explicit single_row(result_set rows) : rows_(std::move(rows)) {}

    std::optional<store_error> kept_;
    result_set rows_;
};

}  // namespace tally::store
