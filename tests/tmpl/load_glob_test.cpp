// Loading a directory of templates: order, dot-files, and each way it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.hpp"
#include "tmpl/load_glob.hpp"

namespace tally::tmpl {
namespace {

namespace fs = std::filesystem;

// Loads directories of real files into a template set and checks the names, the rendered text or
// the exact error. A test fills its directory with write(), calls load_glob on the path, and
// passes the resulting set to render(), which returns either the output or the error as one
// string. gtest builds a new fixture for each test, so files do not carry over.
class LoadGlob : public ::testing::Test {
protected:
    void write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before load_glob reads it. Binary mode keeps line breaks as given.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string render(const template_set& set, std::string_view name) {
        std::string out;
        // The comma expression appends the piece and then returns true, which tells execute to go
        // on.
        auto done = set.execute(name, [&](std::string_view s) { return out.append(s), true; });
        return done ? out : "error: " + done.error().text;
    }
    tally::testing::temp_dir temp_;
    // Bound from temp_, so it must stay declared after it: members are initialized in declaration
    // order.
    const fs::path& dir_ = temp_.path();
};

TEST_F(LoadGlob, LoadsEveryEntryInNameOrderDotFilesToo) {
    // both define "x": the later name wins, which shows the order of parsing
    write("b.html", "{{define \"x\"}}from b{{end}}");
    write("a.html", "{{define \"x\"}}from a{{end}}<p>{{template \"x\"}}</p>");
    write(".hidden", "secret");
    write("style.css", "body { color: red }");
    auto set = load_glob(dir_.string());
    ASSERT_TRUE(set) << set.error().text;
    // Names from define stand beside the file names, in sorted order.
    EXPECT_EQ(set->names(), (std::vector<std::string>{".hidden", "a.html", "b.html", "style.css", "x"}));
    EXPECT_EQ(render(*set, "a.html"), "<p>from b</p>");
    EXPECT_EQ(render(*set, ".hidden"), "secret");
}

TEST_F(LoadGlob, NothingMatchesAMissingOrEmptyDirectory) {
    auto empty = load_glob(dir_.string());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text, "pattern matches no files: `" + dir_.string() + "/*`");
    auto missing = load_glob((dir_ / "none").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "pattern matches no files: `" + (dir_ / "none").string() + "/*`");
}

TEST_F(LoadGlob, ASubdirectoryIsAnEntryThatCannotBeRead) {
    write("a.html", "ok");
    // One entry that cannot be read fails the whole load, although a.html is valid.
    fs::create_directory(dir_ / "sub");
    auto set = load_glob(dir_.string());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().text, "read " + (dir_ / "sub").string() + ": is a directory");
}

TEST_F(LoadGlob, AnEntryThatCannotBeOpenedFails) {
    write("a.html", "ok");
    // The first argument is the target, which does not exist: the link is listed in the directory
    // but cannot be opened.
    fs::create_symlink(dir_ / "gone", dir_ / "link.html");
    auto set = load_glob(dir_.string());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().text, "open " + (dir_ / "link.html").string() + ": no such file or directory");
}

TEST_F(LoadGlob, AnUnreadableFileFails) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permissions";
    write("locked.html", "x");
    fs::permissions(dir_ / "locked.html", fs::perms::none);
    auto set = load_glob(dir_.string());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().text, "open " + (dir_ / "locked.html").string() + ": permission denied");
}

TEST_F(LoadGlob, AParseErrorNamesTheFileAndLine) {
    write("a.html", "fine");
    write("style.css", "a {\n  color: red;\n}\nb {{{ color: blue }}}\n");
    auto set = load_glob(dir_.string());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().text, "template: style.css:4: unexpected \"{\" in command");
}

TEST_F(LoadGlob, ATrailingSlashOnTheDirectoryChangesNothingButThePattern) {
    write("index.html", "<p>{{.Title}}</p>");
    auto set = load_glob(dir_.string() + "/");
    ASSERT_TRUE(set) << set.error().text;
    // No data is passed to execute, and the missing field renders as nothing.
    EXPECT_EQ(render(*set, "index.html"), "<p></p>");
}

}  // namespace
}  // namespace tally::tmpl
