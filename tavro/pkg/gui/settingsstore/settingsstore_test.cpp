#include "tavro/pkg/gui/settingsstore/settingsstore.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>

#include <gtest/gtest.h>

#include "lib/helpers/files.h"
#include "lib/helpers/resources/resources.h"
#include "lib/testsupport/testsupport.h"

namespace tavro::gui::settingsstore {
namespace {

namespace fs = std::filesystem;
namespace resources = lib::helpers::resources;

constexpr const char* kDefaults =
    R"({"LastFiles":null,"DHCP":true,"ForwardingReconnect":false,"User":"","PW":"","TrustToken":"","SignInAs":"",)"
    R"("LiveBackupServer":"","FirstStartDone":false,"Language":""})";

// A working folder and a data folder of their own.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (home_.Path() / "data").c_str(), 1);
        fs::create_directories(home_.Path() / "work");
        ASSERT_TRUE(resources::Init((home_.Path() / "work").string(), "TAVRO"));
    }
    std::string dataFile() const { return (fs::path(resources::DynamicDir()) / "settings.json").string(); }
    void putWork(const std::string& bytes) { ASSERT_TRUE(home_.Write("work/settings.json", bytes)); }
    void putData(const std::string& bytes) { ASSERT_TRUE(lib::helpers::WriteFile(dataFile(), bytes)); }
    std::string readData() const { return home_.Read(fs::relative(dataFile(), home_.Path()).string()); }
    lib::testsupport::TempDir home_{"settings"};
};

TEST_F(Files, ReadFromWhereTheyAre) {
    struct Case {
        const char* name;
        const char* work;  // nullptr: no file
        const char* data;
        Settings want;
    };
    Settings dhcpOff;
    dhcpOff.DHCP = false;
    Settings wrongType;  // "yes" keeps DHCP true; the other keys still read
    wrongType.Language = "fr";
    wrongType.User = "anna";
    Settings listed;
    listed.LastFiles = std::vector<std::string>{"/a.qel", "/b.qel"};
    listed.FirstStartDone = true;
    for (const Case& c : std::vector<Case>{
             {"none", nullptr, nullptr, Settings{}},
             {"key case", nullptr, R"({"dhcp":false})", dhcpOff},
             {"working folder only", R"({"DHCP":false})", nullptr, dhcpOff},
             {"data folder wins", R"({"Language":"de"})", R"({"DHCP":false})", dhcpOff},
             {"wrong type", nullptr, R"({"DHCP":"yes","language":"fr","USER":"anna","LastFiles":[1]})", wrongType},
             {"not JSON", nullptr, R"({"DHCP":false)", Settings{}},
             {"not an object", nullptr, "[1,2]", Settings{}},
             {"unknown key, list", nullptr, R"({"Other":1,"lastfiles":["/a.qel","/b.qel"],"FirstStartDone":true})",
              listed},
         }) {
        std::error_code ec;
        fs::remove(home_.Path() / "work/settings.json", ec);
        fs::remove(dataFile(), ec);
        if (c.work) putWork(c.work);
        if (c.data) putData(c.data);
        Store s;
        s.load();
        EXPECT_EQ(s.Get(), c.want) << c.name;
    }
}

TEST_F(Files, FirstSaveWritesDefaultsCompactAndPrivate) {
    putWork(R"({"Language":"de"})");
    Store s;
    s.load();
    ASSERT_TRUE(s.Change([](Settings& v) { v.Language = ""; }));
    EXPECT_EQ(readData(), kDefaults);
    struct stat st {};
    ASSERT_EQ(::stat(dataFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // From now on the data folder's copy is the one read.
    putWork(R"({"Language":"de"})");
    Store again;
    again.load();
    EXPECT_EQ(again.Get().Language, "");
}

TEST(Encode, EscapesAndOrder) {
    Settings s;
    s.LastFiles = std::vector<std::string>{"/ev/<a>&b.qel", std::string("/ev/\xff\xfe.qel")};
    s.User = "a\"b";
    s.LiveBackupServer = "host&1";
    const std::string got = Encode(s);
    EXPECT_EQ(got, R"({"LastFiles":["/ev/\u003ca\u003e\u0026b.qel","/ev/\ufffd\ufffd.qel"],"DHCP":true,)"
                   R"("ForwardingReconnect":false,"User":"a\"b","PW":"","TrustToken":"","SignInAs":"",)"
                   R"("LiveBackupServer":"host\u00261","FirstStartDone":false,"Language":""})");
    Settings back;
    Decode(got, back);
    EXPECT_EQ(back.User, "a\"b");
    EXPECT_EQ((*back.LastFiles)[0], "/ev/<a>&b.qel");
    EXPECT_EQ((*back.LastFiles)[1], "/ev/\xEF\xBF\xBD\xEF\xBF\xBD.qel");
    // An empty list is written as a list, not null: it held files once.
    s.LastFiles.emplace();
    EXPECT_EQ(Encode(s).substr(0, 15), R"({"LastFiles":[])");
}

// While it lives, every write to a regular file of this process fails (EFBIG); the signal that
// would end the process is ignored meanwhile.
class NoFileGrowth {
public:
    NoFileGrowth() : oldSignal_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit none = saved_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoFileGrowth() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldSignal_);
    }
    NoFileGrowth(const NoFileGrowth&) = delete;
    NoFileGrowth& operator=(const NoFileGrowth&) = delete;

private:
    rlimit saved_{};
    void (*oldSignal_)(int);
};

TEST_F(Files, FailedSaveKeepsMemoryAndTheOldFile) {
    Store s;
    ASSERT_TRUE(s.Change([](Settings& v) { v.Language = "de"; }));
    const std::string before = readData();
    // No file can take a byte (a file-size limit of 0, which binds root as well): the save fails, the
    // old file stays whole.
    const auto failed = [&] {
        NoFileGrowth full;
        return s.Change([](Settings& v) { v.Language = "fr"; });
    }();
    EXPECT_FALSE(failed);
    EXPECT_EQ(s.Get().Language, "fr");
    EXPECT_EQ(readData(), before);
    ASSERT_TRUE(s.Save());  // the next save tries again
    EXPECT_NE(readData().find(R"("Language":"fr")"), std::string::npos);
}

TEST_F(Files, ConcurrentChangesAllLand) {
    Store s;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&s, t] {
            for (int i = 0; i < 25; ++i) {
                (void)s.Change([&](Settings& v) {
                    if (!v.LastFiles) v.LastFiles.emplace();
                    v.LastFiles->push_back(std::to_string(t) + "-" + std::to_string(i));
                });
            }
        });
    }
    threads.clear();
    Settings fromFile;
    Decode(readData(), fromFile);
    ASSERT_TRUE(fromFile.LastFiles);
    EXPECT_EQ(fromFile.LastFiles->size(), 100u);
    EXPECT_EQ(fromFile, s.Get());
}

}  // namespace
}  // namespace tavro::gui::settingsstore
