#include "timing/pkg/events/event/exporters/exporter/types/types.h"

#include <gtest/gtest.h>

namespace timing::events::event::exporters::exporter::types {
namespace {

namespace errors = ::lib::log::errors;

TEST(Final, TheMarkSurvivesWrappingAndNothingElseCarriesIt) {
    const Error final = NewFinal("url return with status code 404 calling http://board/");
    EXPECT_TRUE(IsFinal(final));
    EXPECT_EQ(final.Text(), "url return with status code 404 calling http://board/");
    const Error wrapped =
        errors::Wrap(errors::WithMsg(final, "exporter 3"), errors::ErrNo{422}, errors::Fields{{"k", 1}});
    EXPECT_TRUE(IsFinal(wrapped));
    EXPECT_EQ(wrapped.Text(), "exporter 3: url return with status code 404 calling http://board/");
    EXPECT_EQ(errors::No(wrapped), 422);
    EXPECT_EQ(errors::GetFields(wrapped).at("k"), errors::Value(1));
    EXPECT_FALSE(IsFinal(errors::New("final")));
    EXPECT_FALSE(IsFinal(errors::Foreign("final")));
    EXPECT_FALSE(IsFinal(Error()));
}

TEST(AllowedSenders, LowerCaseOnceEach) {
    AllowedSenders({"HTTP", "tcp", "http"});
    AllowedSenders({"Tcp", "serial"});
    EXPECT_EQ(AllowedKinds(), (std::vector<std::string>{"http", "tcp", "serial"}));
    EXPECT_TRUE(CheckSenderKind("Serial"));
    auto ftp = CheckSenderKind("FTP");
    ASSERT_FALSE(ftp);
    EXPECT_EQ(ftp.error().Text(), "unknown trigger destination type: ftp");
}

}  // namespace
}  // namespace timing::events::event::exporters::exporter::types
