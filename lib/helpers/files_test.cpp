#include "lib/helpers/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "lib/testsupport/testsupport.h"

namespace lib::helpers::files_test {

namespace errors = lib::log::errors;
namespace fs = std::filesystem;

class CopyFileTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static void write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static mode_t mode(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }

    lib::testsupport::TempDir tmp_{"files"};
    const fs::path dir_ = tmp_.Path();
};

TEST_F(CopyFileTest, OverLongerFileLeavesExactlyTheSource) {
    write(path("a"), "short");
    write(path("b"), "a much longer old content");
    ASSERT_TRUE(CopyFile(path("a"), path("b")));
    EXPECT_EQ(read(path("b")), "short");
}

TEST_F(CopyFileTest, CreatedTargetIsNeverExecutable) {
    {
        lib::testsupport::ScopedUmask open(0);
        write(path("a"), std::string(200000, 'x'));  // more than one buffer
        ASSERT_TRUE(CopyFile(path("a"), path("private")));
        ASSERT_TRUE(CopyFile(path("a"), path("shared.csv"), 0644));
        ASSERT_TRUE(CopyFile(path("a"), path("asked-too-much"), 0777));
    }
    EXPECT_EQ(mode(path("private")), 0600u);
    EXPECT_EQ(mode(path("shared.csv")), 0644u);
    EXPECT_EQ(mode(path("asked-too-much")), 0666u);
    EXPECT_EQ(read(path("private")), read(path("a")));
}

TEST_F(CopyFileTest, MissingSourceIsNotExistAndCreatesNothing) {
    auto copied = CopyFile(path("missing"), path("b"));
    ASSERT_FALSE(copied);
    EXPECT_TRUE(errors::Is(copied.error(), errors::ErrNotExist()));
    EXPECT_EQ(copied.error().Text(), "open " + path("missing") + ": No such file or directory");
    EXPECT_FALSE(fs::exists(path("b")));
}

TEST_F(CopyFileTest, UnwritableTargetIsAnError) {
    write(path("a"), "x");
    auto copied = CopyFile(path("a"), path("no/such/folder/b"));
    ASSERT_FALSE(copied);
    EXPECT_TRUE(errors::Is(copied.error(), errors::ErrNotExist()));
}

TEST_F(CopyFileTest, UniqueCopiesGetFreshPrivateNames) {
    lib::testsupport::ScopedUmask open(0);
    write(path("event.qel"), "bytes");
    auto a = CopyFileUnique(path("event.qel"), dir_.string(), "event.qel-", ".tmp");
    auto b = CopyFileUnique(path("event.qel"), dir_.string(), "event.qel-", ".tmp");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(a->starts_with(path("event.qel-")) && a->ends_with(".tmp")) << *a;
    EXPECT_EQ(mode(*a), 0600u);
    EXPECT_EQ(read(*b), "bytes");
}

TEST_F(CopyFileTest, UniqueCopyOfMissingSourceLeavesNothing) {
    auto copied = CopyFileUnique(path("missing"), dir_.string(), "x-", ".tmp");
    ASSERT_FALSE(copied);
    EXPECT_TRUE(errors::Is(copied.error(), errors::ErrNotExist()));
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(CopyFileTest, WriteFileReplacesAtomicallyWithPrivateMode) {
    write(path("settings.json"), "old content that is longer");
    ASSERT_TRUE(WriteFile(path("settings.json"), "new"));
    EXPECT_EQ(read(path("settings.json")), "new");
    EXPECT_EQ(mode(path("settings.json")), 0600u);
    ASSERT_TRUE(WriteFile(path("release.dat"), "x", 0755));
    EXPECT_EQ(mode(path("release.dat")), 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2) << "no temporary file left";

    auto failed = WriteFile(path("missing/folder/file"), "x");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(errors::Is(failed.error(), errors::ErrNotExist()));
}

TEST_F(CopyFileTest, WriteNewFileNeverReplaces) {
    ASSERT_TRUE(WriteNewFile(path("font.ttf"), "first", 0644));
    EXPECT_EQ(mode(path("font.ttf")), 0644u);
    auto again = WriteNewFile(path("font.ttf"), "second", 0644);
    ASSERT_FALSE(again);
    EXPECT_TRUE(errors::Is(again.error(), errors::ErrExist()));
    EXPECT_EQ(read(path("font.ttf")), "first");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST_F(CopyFileTest, ReadFileReturnsEveryByte) {
    const std::string bytes = std::string(100'000, 'x') + std::string(
                                                              "\0\x80"
                                                              "end",
                                                              5);
    write(path("a"), bytes);
    auto got = ReadFile(path("a"));
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, bytes);
    auto missing = ReadFile(path("missing"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(errors::Is(missing.error(), errors::ErrNotExist()));
    EXPECT_EQ(missing.error().Text(), "open " + path("missing") + ": No such file or directory");
}

}  // namespace lib::helpers::files_test
