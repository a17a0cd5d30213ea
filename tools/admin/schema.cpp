#include "tools/admin/schema.hpp"

#include <fstream>
#include <sstream>
#include <vector>

#include "tools/admin/embedded_schema.hpp"

namespace tally::admin {
namespace fs = std::filesystem;

std::string schema_text(const fs::path& executable) {
    std::vector<fs::path> candidates{fs::path("database") / "schema.sql"};
    std::error_code ec;
    const fs::path real = executable.empty() ? fs::path() : fs::canonical(executable, ec);
    if (!real.empty() && !ec) {
        const fs::path above = real.parent_path().parent_path();
        candidates.push_back(above / "database" / "schema.sql");
        candidates.push_back(above / "share" / "tally" / "database" / "schema.sql");
    }
    for (const fs::path& candidate : candidates) {
        if (!fs::is_regular_file(candidate, ec)) continue;
        std::ifstream in(candidate, std::ios::binary);
        std::ostringstream text;
        if (in && text << in.rdbuf()) return text.str();
    }
    return std::string(embedded_schema);
}

}  // namespace tally::admin
