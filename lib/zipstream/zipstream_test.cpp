#include "lib/zipstream/zipstream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "lib/testsupport/testsupport.h"

namespace lib::zipstream {
namespace {

namespace errors = lib::log::errors;

std::string archive(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out;
    Writer zip([&](std::string_view b) {
        out.append(b);
        return Error{};
    });
    for (const auto& [name, bytes] : files) EXPECT_FALSE(zip.Add(name, bytes));
    EXPECT_FALSE(zip.Close());
    return out;
}

// The archive in a file of its own, for the real reader.
struct OnDisk {
    explicit OnDisk(const std::string& bytes) : dir("zipstream"), file((dir.Path() / "a.zip").string()) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::optional<std::string> Run(const std::string& args) const {
        return lib::testsupport::CommandOutput("unzip " + args + " '" + file + "' 2>&1");
    }
    lib::testsupport::TempDir dir;
    std::string file;
};

TEST(SafeEntryName, NeverLeavesTheFolder) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"logo.png", "logo.png"},
        {"2025/001.pdf", "2025_001.pdf"},
        {"a\\b.pdf", "a_b.pdf"},
        {"../../etc/passwd", "__etc_passwd"},
        {"/abs/x", "abs_x"},
        {"\\\\server\\share", "server_share"},
        {"C:\\Windows\\x.pdf", "Windows_x.pdf"},
        {"c:x", "x"},
        {"....pdf", "pdf"},
        {"...", "."},
        {"..", "_"},
        {"", "_"},
        {"Ärger ü.pdf", "Ärger ü.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeEntryName(c.in), c.want) << c.in;
}

TEST(Writer, RealReaderChecksAndUnpacksEverything) {
    std::mt19937 rnd(7);
    std::string noise(300000, '\0');
    for (char& c : noise) c = char(rnd());
    const std::string text(100000, 'x');
    const OnDisk zip(
        archive({{"noise.bin", noise}, {"text.txt", text}, {"empty", ""}, {"Grüße.txt", "ä"}, {"../up.txt", "u"}}));

    const auto test = zip.Run("-t");
    ASSERT_TRUE(test) << "unzip -t failed";
    EXPECT_NE(test->find("No errors detected"), std::string::npos) << *test;
    const auto names = lib::testsupport::CommandOutput("zipinfo -1 '" + zip.file + "'");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, "noise.bin\ntext.txt\nempty\nGrüße.txt\n_up.txt\n");
    ASSERT_TRUE(zip.Run("-q -d '" + (zip.dir.Path() / "out").string() + "'"));
    std::ifstream in(zip.dir.Path() / "out" / "noise.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), noise);
    EXPECT_EQ(std::filesystem::file_size(zip.dir.Path() / "out" / "text.txt"), text.size());
    EXPECT_FALSE(std::filesystem::exists(zip.dir.Path() / "up.txt"));
}

TEST(Writer, EntriesAreSentAsTheyAreAdded) {
    std::vector<std::size_t> pieces;
    Writer zip([&](std::string_view b) {
        pieces.push_back(b.size());
        return Error{};
    });
    ASSERT_FALSE(zip.Add("a.txt", "aaaa"));
    EXPECT_EQ(pieces.size(), 2u);  // header and data, before the next entry or the close
    EXPECT_EQ(zip.Written(), pieces[0] + pieces[1]);
    EXPECT_EQ(pieces[0], 30u + 5u);
    ASSERT_FALSE(zip.Close());
    EXPECT_FALSE(zip.Close());
    EXPECT_EQ(pieces.size(), 3u);
    EXPECT_TRUE(zip.Add("b.txt", "b"));
}

TEST(Writer, AFailingSinkEndsTheArchiveWithItsError) {
    std::string out;
    int calls = 0;
    Writer zip([&](std::string_view b) -> Error {
        if (++calls > 2) return errors::New("client gone");
        out.append(b);
        return {};
    });
    ASSERT_FALSE(zip.Add("first.txt", "one"));
    const Error err = zip.Add("second.txt", "two");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "client gone");
    EXPECT_TRUE(zip.Close());
    // What went out before is the whole first entry; a reader finds it by its local header.
    EXPECT_EQ(out.substr(30, 9), "first.txt");
}

TEST(DOSTime, FieldsAndTheEarliestDay) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 17;
    tm.tm_hour = 6;
    tm.tm_min = 30;
    tm.tm_sec = 59;
    tm.tm_isdst = -1;
    const std::uint32_t t = DOSTime(std::mktime(&tm));
    EXPECT_EQ(t >> 25, 46u);  // 2026 - 1980
    EXPECT_EQ((t >> 21) & 0xF, 12u);
    EXPECT_EQ((t >> 16) & 0x1F, 17u);
    EXPECT_EQ((t >> 11) & 0x1F, 6u);
    EXPECT_EQ((t >> 5) & 0x3F, 30u);
    EXPECT_EQ(t & 0x1F, 29u);  // two-second steps
    EXPECT_EQ(DOSTime(0), 0x00210000u);
}

}  // namespace
}  // namespace lib::zipstream
