#pragma once
// The schema that tally-admin makes databases with.

#include <filesystem>
#include <string>

namespace tally::admin {

// database/schema.sql of the working directory, else that of the project the tool was built in (its
// build directory sits in the project's root), else that of the install it belongs to
// (PREFIX/share/tally beside PREFIX/bin), else the text embedded at build time.
std::string schema_text(const std::filesystem::path& executable);

}  // namespace tally::admin
