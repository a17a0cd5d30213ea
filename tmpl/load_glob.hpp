#pragma once
// A template set made from every file of a directory: how the front end's templates are loaded.

#include <string_view>

#include "base/expected.hpp"
#include "tmpl/template_set.hpp"

namespace tally::tmpl {

// Loads every directory entry matching "<directory>/*" (names beginning with a dot too), in name
// order: reads each whole file and parses it under its base name. Fails when nothing matches (the
// directory is missing or empty), naming the pattern: "pattern matches no files: `frontend/*`";
// when an entry cannot be read ("read frontend/sub: is a directory", "open frontend/x: permission
// denied"); when a file does not parse, with the file, line and cause.
base::expected<template_set, error> load_glob(std::string_view directory);

}  // namespace tally::tmpl
