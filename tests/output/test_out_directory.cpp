// An OUT ending in '/' is a directory, made as mkdir -p makes it; any other OUT is left alone.
#include "output/out_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Case {
    const char* out;   // under the test's folder
    bool made;         // make_out_directory's answer
    const char* check; // what is a directory afterwards ("" for nothing)
};

TEST(MakeOutDirectory, MakesWhatEndsInASlashAndNothingElse) {
    const fs::path root =
        fs::path(testing::TempDir()) / ("out_directory_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "there");
    std::ofstream(root / "a_file") << "in the way";
    const Case cases[] = {
        {"new/", true, "new"},     {"deeper/and/deeper/", true, "deeper/and/deeper"},
        {"there/", true, "there"}, {"there//twice//", true, "there/twice"},
        {"no_slash", true, ""},    {"no_slash/x.png", true, ""},
        {"a_file/", false, ""},    {"a_file/under/", false, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::string out = (root / c.out).string();
        EXPECT_EQ(make_out_directory(out, error), c.made) << c.out;
        EXPECT_EQ(error.empty(), c.made) << c.out << ": " << error;
        if (*c.check) {
            EXPECT_TRUE(fs::is_directory(root / c.check)) << c.out;
        }
    }
    EXPECT_FALSE(fs::exists(root / "no_slash"));
    EXPECT_TRUE(fs::is_regular_file(root / "a_file"));
    fs::remove_all(root);
}

} // namespace
