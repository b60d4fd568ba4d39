#include "lib/helpers/rpanic/rpanic.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/log/log.h"

namespace lib::helpers::rpanic {
namespace {

namespace errors = lib::log::errors;

class Capture final : public lib::log::ByteSink {
public:
    errors::Result<void> Write(std::string_view data) override {
        writes.emplace_back(data);
        return {};
    }
    std::vector<std::string> writes;
};

class RPanicTest : public ::testing::Test {
protected:
    void SetUp() override {
        cap = std::make_shared<Capture>();
        lib::log::SetDefaultWriter({lib::log::Level::Info, lib::log::FormatJSON, lib::log::WithOutput(cap)});
    }
    void TearDown() override { lib::log::SetDefaultWriter(); }
    std::shared_ptr<Capture> cap;
};

[[noreturn]] void Crash() { throw std::out_of_range("index 7 out of range [0:3]"); }

TEST_F(RPanicTest, CrashBecomesAnErrorResultAndIsLoggedAtErrorLevel) {
    const errors::Result<int> r = Handler("ProcessJob", []() -> errors::Result<int> {
        Crash();
        return 1;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "panic in ProcessJob: index 7 out of range [0:3]");
    ASSERT_EQ(cap->writes.size(), 1u);
    const std::string& rec = cap->writes[0];
    EXPECT_EQ(rec.find(R"({"log_level":"error","level":3,"panic":"index 7 out of range [0:3]",)"), 0u) << rec;
    EXPECT_NE(rec.find(R"("msg":"Panic recover in ProcessJob:\n    > )"), std::string::npos) << rec;
    EXPECT_NE(rec.find("rpanic_test.cpp:"), std::string::npos) << rec;
}

TEST_F(RPanicTest, NormalEndLogsNothingAndPassesTheResultOn) {
    bool after = false;
    EXPECT_EQ(*Handler("job", []() -> errors::Result<int> { return 5; }), 5);
    EXPECT_EQ(HandlerWithAfterFunc(
                  "job", [&] { after = true; }, [] { return 7; }),
              7);
    EXPECT_FALSE(
        Handler("job", [] { return errors::ToResult(errors::New("plain")); }).error().Text().starts_with("panic"));
    EXPECT_FALSE(after);
    EXPECT_TRUE(cap->writes.empty());
}

TEST_F(RPanicTest, VoidAndPlainValuesAndUnknownExceptions) {
    int ran = 0;
    Handler("void", [&] {
        ++ran;
        throw std::logic_error("bad kind");
    });
    EXPECT_EQ(Handler("int", []() -> int { throw 42; }), 0);
    bool after = false;
    HandlerWithAfterFunc(
        "again", [&] { after = true; }, [] { Crash(); });
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(after);
    ASSERT_EQ(cap->writes.size(), 3u);
    EXPECT_NE(cap->writes[1].find(R"("panic":"unknown exception")"), std::string::npos);
    // A place with % is written as it is.
    Handler("100%d", [] { Crash(); });
    EXPECT_NE(cap->writes[3].find(R"("msg":"Panic recover in 100%d:\n)"), std::string::npos);
}

}  // namespace
}  // namespace lib::helpers::rpanic
