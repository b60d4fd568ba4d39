#include "lib/helpers/tempfile/tempfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "lib/testsupport/testsupport.h"

namespace lib::helpers::tempfile {
namespace {

namespace errors = lib::log::errors;
namespace fs = std::filesystem;

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// Bytes appended in pieces of any size come back whole at any offset and streamed in pieces of any
// size; the folder shows no name meanwhile, and the file is gone with its object.
TEST(TempFile, KeepsWhatIsAppendedWithoutAName) {
    lib::testsupport::TempDir dir("tempfile");
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto made = TempFile::Create(dir.Path().string(), "body");
        ASSERT_TRUE(made) << made.error().Text();
        TempFile file = std::move(*made);
        std::string want;
        while (want.size() < (std::size_t(3) << 20)) {
            std::string piece(rng() % 200'000, '\0');
            for (char& c : piece) c = char(rng());
            ASSERT_TRUE(file.Append(piece));
            want += piece;
            ASSERT_EQ(file.Size(), want.size());
        }
        EXPECT_TRUE(fs::is_empty(dir.Path())) << "a name is left in the folder";

        for (int i = 0; i < 20; ++i) {
            const std::size_t at = rng() % want.size(), n = rng() % (want.size() - at);
            std::string got(n, '\0');
            ASSERT_TRUE(file.ReadFullAt(at, got));
            ASSERT_EQ(got, want.substr(at, n)) << at << "+" << n;
        }
        std::string tail(10, '\0');
        auto past = file.ReadFullAt(want.size() - 5, tail);
        ASSERT_FALSE(past);
        EXPECT_EQ(past.error().Text(), "temporary file cut short");
        auto none = file.ReadAt(want.size(), tail);
        ASSERT_TRUE(none);
        EXPECT_EQ(*none, 0u);

        std::string streamed;
        for (;;) {
            std::string buf(1 + rng() % 100'000, '\0');
            auto n = file.Read(buf);
            ASSERT_TRUE(n) << n.error().Text();
            if (*n == 0) break;
            streamed.append(buf, 0, *n);
            EXPECT_EQ(file.ReadSoFar(), streamed.size());
        }
        EXPECT_EQ(streamed, want);

        TempFile moved = std::move(file);
        EXPECT_FALSE(file);
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved.Size(), want.size());
        const int fd = moved.Fd();
        moved = TempFile();
        EXPECT_FALSE(isOpen(fd)) << "the file stays open";
    }
}

// Bytes written through the descriptor are read back at their offset.
TEST(TempFile, WritesThroughTheDescriptorAreReadAtTheirOffset) {
    auto file = TempFile::Create();
    ASSERT_TRUE(file) << file.error().Text();
    ASSERT_EQ(::write(file->Fd(), "settings", 8), 8);
    std::string got(8, '\0');
    ASSERT_TRUE(file->ReadFullAt(0, got));
    EXPECT_EQ(got, "settings");
    EXPECT_EQ(file->Size(), 0u) << "counts only what was appended";
}

// A file cut back ends there: what followed is gone, later appends go there, and the stream goes on
// from no further than the cut.
TEST(TempFile, TruncateCutsTheFileAndTheStream) {
    struct Case {
        std::uint64_t cut;
        std::uint64_t size, readSoFar;
        std::string after;  // the file after appending "xy"
    };
    for (const Case& c : {Case{100, 6, 4, "abcdefxy"}, Case{6, 6, 4, "abcdefxy"}, Case{5, 5, 4, "abcdexy"},
                          Case{2, 2, 2, "abxy"}, Case{0, 0, 0, "xy"}}) {
        SCOPED_TRACE(c.cut);
        auto file = TempFile::Create();
        ASSERT_TRUE(file) << file.error().Text();
        ASSERT_TRUE(file->Append("abcdef"));
        char buf[4];
        ASSERT_EQ(file->Read(buf).value_or(0), 4u);
        ASSERT_TRUE(file->Truncate(c.cut));
        EXPECT_EQ(file->Size(), c.size);
        EXPECT_EQ(file->ReadSoFar(), c.readSoFar);
        std::string tail(1, '\0');
        EXPECT_EQ(file->ReadAt(c.size, tail).value_or(9), 0u) << "bytes past the cut";
        ASSERT_TRUE(file->Append("xy"));
        std::string whole(c.after.size(), '\0');
        ASSERT_TRUE(file->ReadFullAt(0, whole));
        EXPECT_EQ(whole, c.after);
        std::string rest(16, '\0');
        auto n = file->Read(rest);
        ASSERT_TRUE(n);
        EXPECT_EQ(rest.substr(0, *n), c.after.substr(c.readSoFar));
    }
}

TEST(TempFile, AFolderThatIsNotThereIsNamedInTheError) {
    lib::testsupport::TempDir dir("tempfile");
    const std::string missing = dir.File("not-here");
    auto file = TempFile::Create(missing);
    ASSERT_FALSE(file);
    EXPECT_TRUE(errors::Is(file.error(), errors::ErrNotExist())) << file.error().Text();
    EXPECT_NE(file.error().Text().find("create a temporary file in " + missing), std::string::npos)
        << file.error().Text();
    // TMPDIR names the default folder.
    const char* was = std::getenv("TMPDIR");
    const std::optional<std::string> kept = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("TMPDIR", missing.c_str(), 1);
    EXPECT_EQ(DefaultFolder(), missing);
    EXPECT_FALSE(TempFile::Create());
    ::unsetenv("TMPDIR");
    EXPECT_EQ(DefaultFolder(), "/tmp");
    if (kept) ::setenv("TMPDIR", kept->c_str(), 1);
}

// Run in a child process (the test below): a small disk of its own in a mount namespace of its own,
// filled through one temporary file. Exits 0 when all held, 2 to skip, 1 on a fault (said on stderr).
int fillASmallDisk(const std::string& disk) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
        return 2;
    auto file = TempFile::Create(disk);
    if (!file) return 2;
    const std::string piece(40'000, 'd');
    for (int i = 0; i < 100; ++i) {
        const std::uint64_t before = file->Size();
        auto w = file->Append(piece);
        if (w) continue;
        const bool ok = errors::Is(w.error(), ErrDiskFull()) && file->Size() == before && before > 0 &&
                        w.error().Text().find("write a temporary file") != std::string::npos;
        if (!ok) std::fprintf(stderr, "after %llu bytes: %s\n", (unsigned long long)before, w.error().Text().c_str());
        std::string back(std::size_t(before), '\0');
        const bool intact = file->ReadFullAt(0, back) && back.find_first_not_of('d') == std::string::npos;
        if (!intact) std::fprintf(stderr, "what fitted did not come back\n");
        // Cutting back gives the disk the room of what the failed write left, and of more.
        struct stat st {};
        const bool cut = file->Truncate(before) && ::fstat(file->Fd(), &st) == 0 &&
                         std::uint64_t(st.st_size) == before && file->Truncate(0) && file->Size() == 0 &&
                         file->Append(piece) && file->Append(piece);
        if (!cut) std::fprintf(stderr, "cutting the file back gave no room\n");
        return ok && intact && cut ? 0 : 1;
    }
    std::fprintf(stderr, "the small disk never filled\n");
    return 1;
}

TEST(TempFile, AFullDiskIsAClearErrorAndKeepsWhatFitted) {
    lib::testsupport::TempDir dir("tempfile-disk");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(fillASmallDisk(dir.Path().string()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no small disk of its own here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lib::helpers::tempfile
