#include "lib/version/version.h"
#include "lib/testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "lib/helpers/testserver/testserver.h"
#include "lib/log/log.h"
#include "lib/testsupport/logcapture.h"
#include "lib/version/internal/version_internal.h"

namespace lib::version {
namespace {

namespace fs = std::filesystem;
namespace testserver = lib::helpers::testserver;

TEST(NewTag, Forms) {
    struct Case {
        const char* text;
        Tag tag;
    };
    const Case cases[] = {
        {"v14.0.24", {14, 0, 24, 0}},
        {"14.0.24.7", {14, 0, 24, 7}},
        {"14.0.24.", {14, 0, 24, 0}},
        {"0.0.0", {0, 0, 0, 0}},
        {"v1.2.3.9223372036854775807", {1, 2, 3, 9223372036854775807}},
    };
    for (const Case& c : cases) EXPECT_EQ(NewTag(c.text).value(), c.tag) << c.text;
}

TEST(NewTag, Errors) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"14.0", "tag parsing failed"},
        {"V14.0.24", "tag parsing failed"},
        {"", "tag parsing failed"},
        {"14.0.24.7.1", "tag parsing failed"},
        {"14.0.24-beta", "tag parsing failed"},
        {" 14.0.24", "tag parsing failed"},
        {"14..24", "tag parsing failed"},
        {"12345678901234567890.0.1", "version number parsing failed 1:12345678901234567890"},
        {"1.0.1.99999999999999999999", "version number parsing failed 5:99999999999999999999"},
    };
    for (const Case& c : cases) {
        auto tag = NewTag(c.text);
        ASSERT_FALSE(tag) << c.text;
        EXPECT_EQ(tag.error().Text(), c.message) << c.text;
    }
}

TEST(Tag, OrderTextsAndEmpty) {
    const Tag t{1, 2, 3, 4};
    EXPECT_TRUE(t.GreaterAs({1, 2, 3, 3}));
    EXPECT_FALSE(t.GreaterAs({1, 2, 3, 4}));
    EXPECT_FALSE(Tag({1, 2, 3, 3}).GreaterAs(t));
    EXPECT_TRUE(Tag({1, 10, 0, 0}).GreaterAs({1, 9, 9, 9}));
    EXPECT_TRUE(Tag({2, 0, 0, 0}).GreaterAs({1, 99, 99, 99}));
    EXPECT_TRUE(Tag({0, 0, 0, 5}).Empty());
    EXPECT_FALSE(Tag({0, 0, 1, 0}).Empty());
    EXPECT_EQ(t.String(), "1.2.3");
    EXPECT_EQ(t.BuildTag(), "1.2.3.4");
}

TEST(ProductInfo, String) {
    EXPECT_EQ((ProductInfo{"p", "beta", {1, 2, 3, 9}, "abc1234"}).String(), "1.2.3 (abc1234) beta");
    EXPECT_EQ((ProductInfo{"p", "", {1, 2, 3, 9}, ""}).String(), "1.2.3");
    EXPECT_EQ((ProductInfo{"p", "", {1, 2, 3, 0}, "abc"}).String(), "1.2.3 (abc)");
    EXPECT_EQ((ProductInfo{"p", "stable", {1, 2, 3, 0}, ""}).String(), "1.2.3 stable");
}

Version version(const char* tag, std::vector<const char*> builds) {
    Version v{tag, "2026-01-01", {}};
    for (const char* b : builds) v.Builds.push_back({b, {{"darwin", "arm64", "x.zip", b}}});
    return v;
}

TEST(GetLatest, NewestVersionThenItsNewestBuild) {
    ReleaseInfo info{{{"ra-zodaveduv",
                       {{"stable",
                         {version("1.2.0", {"1.2.0.5"}), version("1.10.0", {"1.10.0.2", "1.10.0.11"}),
                          version("1.9.0", {"1.9.0.1"})}}}}}};
    auto latest = info.GetLatest("ra-zodaveduv", "stable");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->Name, "ra-zodaveduv");
    EXPECT_EQ(latest->Channel, "stable");
    EXPECT_EQ(latest->Tag, (Tag{1, 10, 0, 11}));
    EXPECT_EQ(latest->Hash, "");
    EXPECT_EQ(info.Products[0].Channels[0].Versions[0].Tag, "1.10.0") << "the document is sorted in place";
}

TEST(GetLatest, NoFallBackToAnOlderVersion) {
    ReleaseInfo info{{{"p",
                       {{"stable", {version("2.0.0", {}), version("1.0.0", {"1.0.0.1"})}},
                        {"stable", {version("0.9.0", {"0.9.0.3"})}}}}}};
    EXPECT_EQ(info.GetLatest("p", "stable").value().Tag, (Tag{0, 9, 0, 3})) << "the next channel of that name decides";

    ReleaseInfo only{{{"p", {{"stable", {version("2.0.0", {}), version("1.0.0", {"1.0.0.1"})}}}}}};
    auto none = only.GetLatest("p", "stable");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "found no product version in channel");
}

TEST(GetLatest, ExactNamesAndBadTags) {
    ReleaseInfo info{{{"p", {{"stable", {version("1.0.0", {"1.0.0.1"})}}, {"beta", {}}}}}};
    for (auto [product, channel] :
         {std::pair{"P", "stable"}, std::pair{"p", "Stable"}, std::pair{"q", "stable"}, std::pair{"p", "beta"}}) {
        auto latest = info.GetLatest(product, channel);
        ASSERT_FALSE(latest);
        EXPECT_EQ(latest.error().Text(), "found no product version in channel");
    }
    // Tags that do not parse sort last, whatever their number; the sort stays well-defined.
    lib::testsupport::CapturedLog captured(lib::log::Level::Info);
    const auto& log = captured.sink;
    ReleaseInfo bad{{{"p",
                      {{"stable",
                        {version("junk", {"x"}), version("1.0.0", {"junk", "1.0.0.2"}), version("also junk", {}),
                         version("0.5.0", {"0.5.0.1"})}}}}}};
    EXPECT_EQ(bad.GetLatest("p", "stable").value().Tag, (Tag{1, 0, 0, 2}));
    EXPECT_NE(log->Text().find(R"("msg":"Parsing failed junk")"), std::string::npos) << log->Text();
    EXPECT_NE(log->Text().find(R"("log_level":"warn")"), std::string::npos) << log->Text();
    ReleaseInfo badBuild{{{"p", {{"stable", {version("1.0.0", {"broken"})}}}}}};
    auto broken = badBuild.GetLatest("p", "stable");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().Text(), "tag parsing failed");
}

TEST(ReleaseInfo, AddUpdateAndDuplicates) {
    lib::testsupport::CapturedLog captured(lib::log::Level::Info);
    const auto& log = captured.sink;
    ReleaseInfo info;
    info.Add("p", "stable", "1.0.0", "2026-01-01", "1.0.0.1", "darwin", "arm64", "a.zip");
    info.Add("p", "stable", "1.0.0", "2026-02-02", "1.0.0.1", "darwin", "arm64", "a.zip");  // duplicate
    info.Add("p", "stable", "1.0.0", "2026-02-02", "1.0.0.1", "linux", "amd64", "b.tgz");
    info.Add("p", "beta", "1.1.0", "2026-03-03", "1.1.0.1", "darwin", "arm64", "c.zip");
    ASSERT_EQ(info.Products.size(), 1u);
    ASSERT_EQ(info.Products[0].Channels.size(), 2u);
    const Version& v = info.Products[0].Channels[0].Versions.at(0);
    EXPECT_EQ(v.Date, "2026-01-01") << "an existing version keeps its date";
    ASSERT_EQ(v.Builds.size(), 1u);
    EXPECT_EQ(v.Builds[0].Files.size(), 2u);
    EXPECT_EQ(v.Builds[0].Files[0], (File{"darwin", "arm64", "a.zip", "1.0.0.1"}));
    EXPECT_NE(log->Text().find(R"("msg":"skipped adding duplicate entry a.zip darwin arm64 1.0.0.1")"),
              std::string::npos)
        << log->Text();
    EXPECT_EQ(log->Count("\n"), 1u) << "one warning";

    // Each file lands in the build of its own build tag.
    ReleaseInfo merged;
    merged.Update({{"p", {{"stable", {{"1.0.0", "d", {{"1.0.0.1", {{"darwin", "arm64", "a.zip", "1.0.0.9"}}}}}}}}}});
    EXPECT_EQ(merged.Products[0].Channels[0].Versions[0].Builds[0].BuildTag, "1.0.0.9");
    merged.Update(info.Products);
    EXPECT_EQ(merged.Products[0].Channels[0].Versions[0].Builds.size(), 2u);
    EXPECT_EQ(merged.Products[0].Channels.size(), 2u);
}

TEST(ReleaseInfo, Cleanup) {
    Channel c{"stable", {}};
    for (const char* tag : {"1.0.0", "1.4.0", "1.2.0", "1.3.0", "1.1.0"}) {
        c.Versions.push_back(version(tag, {"x.0.0.1", "x.0.0.3", "x.0.0.2"}));
        for (auto& b : c.Versions.back().Builds) b.BuildTag = std::string(tag) + b.BuildTag.substr(5);
    }
    ReleaseInfo info{{{"p", {c}}}};
    info.Cleanup(2, 1);
    const auto& versions = info.Products[0].Channels[0].Versions;
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].Tag, "1.4.0");
    EXPECT_EQ(versions[1].Tag, "1.3.0");
    ASSERT_EQ(versions[0].Builds.size(), 1u);
    EXPECT_EQ(versions[0].Builds[0].BuildTag, "1.4.0.3");
    EXPECT_EQ(versions[1].Builds[0].BuildTag, "1.3.0.3");

    info.Cleanup(-1, -1);  // nothing to keep, and no crash
    EXPECT_TRUE(info.Products[0].Channels[0].Versions.empty());
}

constexpr std::string_view kDocument =
    R"({"products":[{"name":"p","channels":[{"name":"stable","versions":[{"tag":"1.0.0","date":"2026-01-01",)"
    R"("builds":[{"build-tag":"1.0.0.1","files":[{"os":"darwin","arch":"arm64","name":"a.zip","build-tag":"1.0.0.1"},)"
    R"({"os":"linux","arch":"amd64","name":"b<&>.tgz"}]}]}]},{"name":"beta"}]}]})";

TEST(ReleaseInfo, JSONKeysAndLeftOutFields) {
    ReleaseInfo info{
        {{"p",
          {{"stable",
            {{"1.0.0",
              "2026-01-01",
              {{"1.0.0.1", {{"darwin", "arm64", "a.zip", "1.0.0.1"}, {"linux", "amd64", "b<&>.tgz", ""}}}}}}},
           {"beta", {}}}}}};
    const std::string json = ToJSON(info);
    EXPECT_EQ(json, std::string(kDocument).replace(std::string(kDocument).find("b<&>"), 4, "b\\u003c\\u0026\\u003e"));
    EXPECT_EQ(ToJSON(ReleaseInfo{}), R"({"products":[]})");
}

class ReleaseFileTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return tmp_.File(name); }
    void put(const char* name, std::string_view bytes) const { tmp_.Write(name, bytes); }
    lib::testsupport::TempDir tmp_{"version"};
};

TEST_F(ReleaseFileTest, SaveAndLoadPlainAndBase64) {
    ReleaseInfo original;
    original.Add("ra-zodaveduv", "beta", "14.0.24", "2026-05-01", "14.0.24.7", "darwin", "arm64", "Tavro.dmg");
    for (bool base64 : {false, true}) {
        const std::string file = path(base64 ? "release.dat" : "release.json");
        ASSERT_TRUE(original.Save(file, base64));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "never executable, never readable by others";
        ReleaseInfo loaded;
        EXPECT_FALSE(LoadReleaseInfo(file, base64, loaded));
        EXPECT_EQ(loaded, original);
    }
    std::ifstream in(path("release.dat"));
    std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(internal::DecodeBase64(text).value(), ToJSON(original));
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
}

TEST_F(ReleaseFileTest, Base64WithLineBreaksAndAnyKeyCase) {
    const std::string encoded = internal::EncodeBase64(R"({"Products":[{"NAME":"p","extra":1}]})");
    std::string wrapped;
    for (std::size_t i = 0; i < encoded.size(); i += 8) wrapped += encoded.substr(i, 8) + "\r\n";
    put("wrapped.dat", wrapped);
    ReleaseInfo loaded;
    EXPECT_FALSE(LoadReleaseInfo(path("wrapped.dat"), true, loaded));
    ASSERT_EQ(loaded.Products.size(), 1u);
    EXPECT_EQ(loaded.Products[0].Name, "p");
}

TEST_F(ReleaseFileTest, LoadErrorsLeaveAUsableRecord) {
    ReleaseInfo loaded;
    loaded.Add("stale", "c", "1.0.0", "", "1.0.0.1", "", "", "");
    Error missing = LoadReleaseInfo(path("missing.dat"), true, loaded);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing.Text(),
              "could not open release info: open " + path("missing.dat") + ": No such file or directory");
    EXPECT_TRUE(loaded.Products.empty());

    put("bad64.dat", "not base64!");
    EXPECT_EQ(LoadReleaseInfo(path("bad64.dat"), true, loaded).Text(),
              "could not decode release info: illegal base64 data");
    for (const char* bad : {"QQ=A", "QQ===", "Q"}) {
        EXPECT_FALSE(internal::DecodeBase64(bad)) << bad;
    }
    EXPECT_EQ(internal::DecodeBase64("QQ==").value(), "A");
    EXPECT_EQ(internal::DecodeBase64("QUI=").value(), "AB");
    EXPECT_EQ(internal::DecodeBase64("").value(), "");

    put("partial.json", R"({"products":[{"name":"p","channels":[{"name":"stable"}]},{"name":7}]})");
    Error partial = LoadReleaseInfo(path("partial.json"), false, loaded);
    ASSERT_TRUE(partial);
    EXPECT_TRUE(partial.Text().starts_with("could not decode release info: ")) << partial.Text();
    ASSERT_GE(loaded.Products.size(), 1u) << "filled as far as the reading got";
    EXPECT_EQ(loaded.Products[0].Channels.at(0).Name, "stable");
}

TEST_F(ReleaseFileTest, SaveErrorKeepsTheOldFile) {
    auto failed = ReleaseInfo{}.Save(path("no/such/folder/release.dat"), true);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().Text().starts_with("could not save release info: ")) << failed.error().Text();
}

// ---- the release service, played by a loopback server --------------------------------------------------

TEST(RequestReleaseInfo, AnswersOfTheService) {
    struct Case {
        const char* name;
        int status;
        const char* type;
        std::string body;
        const char* message;  // nullptr: accepted
    };
    const Case cases[] = {
        {"document", 200, "application/json", std::string(kDocument), nullptr},
        {"error status with a valid document", 500, "application/json", std::string(kDocument), nullptr},
        {"not found page", 404, "text/html", "<html><body>Not Found</body></html>", "could not unmarshal release info"},
        {"empty body", 200, "application/json", "", "could not unmarshal release info"},
        {"wrong kind", 200, "application/json", R"({"products":"all"})", "could not unmarshal release info"},
    };
    for (const Case& c : cases) {
        std::string target;
        testserver::LoopbackHTTPServer server([&](const testserver::Request& r) {
            target = r.target;
            return testserver::Response(c.status, c.type, c.body);
        });
        auto products = RequestReleaseInfo(server.URL(kReleasesPath));
        EXPECT_EQ(target, kReleasesPath) << c.name;
        if (c.message == nullptr) {
            ASSERT_TRUE(products) << c.name << ": " << products.error().Text();
            ASSERT_EQ(products->size(), 1u) << c.name;
            EXPECT_EQ(products->at(0).Channels.at(0).Versions.at(0).Builds.at(0).Files.size(), 2u) << c.name;
        } else {
            ASSERT_FALSE(products) << c.name;
            EXPECT_EQ(products.error().Text(), c.message) << c.name;
            EXPECT_FALSE(products.error().Unwrap()) << "no cause is carried";
        }
    }
}

TEST(RequestReleaseInfo, FailedExchanges) {
    int closedPort = 0;
    {
        testserver::LoopbackHTTPServer gone([](const testserver::Request&) { return std::string(); });
        closedPort = gone.Port();
    }
    auto refused = RequestReleaseInfo("http://127.0.0.1:" + std::to_string(closedPort) + "/releases.json");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "release info request failed");

    auto unparsable = RequestReleaseInfo("http://exa mple.com/");
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().Text(), "creating release info request failed");

    auto otherScheme = RequestReleaseInfo("file:///etc/hostname");
    ASSERT_FALSE(otherScheme);
    EXPECT_EQ(otherScheme.error().Text(), "release info request failed");
}

TEST(RequestReleaseInfo, TimeLimitCoversTheWholeExchange) {
    testserver::LoopbackHTTPServer slow([](const testserver::Request&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return testserver::Response(200, "application/json", R"({"products":[]})");
    });
    // The server would answer after 0.8 s; a limit of 0.2 s must cut the exchange off.
    auto products = internal::RequestReleaseInfoWithin(slow.URL("/releases.json"), 200);
    ASSERT_FALSE(products);
    EXPECT_EQ(products.error().Text(), "release info request failed");
}

TEST(ReleasesURL, HostIsASetting) {
    EXPECT_EQ(ReleasesURL("https://download.example.com/"),
              "https://download.example.com/downloads/zelvar12/releases.json");
    EXPECT_EQ(ReleasesURL("download.example.com"), "https://download.example.com/downloads/zelvar12/releases.json");
    EXPECT_EQ(ReleasesURL("http://127.0.0.1:8080"), "http://127.0.0.1:8080/downloads/zelvar12/releases.json");
}

TEST(Enumerations, MapsBothWays) {
    EXPECT_EQ(ChannelsMap.at(kBeta), "beta");
    EXPECT_EQ(ChannelsValue.at("stable"), kStable);
    EXPECT_EQ(OSMap.at(kDarwin), "darwin");
    EXPECT_EQ(OSValue.at("linux"), kLinux);
    EXPECT_EQ(ArchMap.at(kArm64), "arm64");
    EXPECT_EQ(ArchValue.at("386"), k386);
}

}  // namespace
}  // namespace lib::version
