// The chip file over the settings store of a real event file: parsing at CR LF, look-ups both ways,
// Set and Clear through the setting, and the old chip file kept when the save fails.
#include "qelserver/pkg/events/memdb/chipfile/chipfile.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/database/sqlite/internal/test_store.h"

namespace qelserver::events::memdb::chipfile {
namespace {

using eventmodel::variant::RString;

class ChipFileTest : public database::sqlite::internal::TestStore {
protected:
    void SetUp() override {
        TestStore::SetUp();
        if (HasFatalFailure()) return;
        auto st = settings::Settings::NewSettings(db(), aug_, "", clock_);
        ASSERT_TRUE(st) << st.error().Text();
        settings_ = std::move(*st);
        chips_.emplace(*settings_, aug_, clock_);
    }
    std::optional<std::string> ident(std::string_view t) {
        auto r = chips_->GetIdentification(t);
        EXPECT_TRUE(r);
        return r ? *r : std::nullopt;
    }
    std::optional<std::string> transponders(std::string_view i) {
        auto r = chips_->GetTransponder(i);
        EXPECT_TRUE(r);
        return r ? *r : std::nullopt;
    }
    std::string text() {
        auto r = chips_->Get();
        EXPECT_TRUE(r);
        return r ? *r : std::string("<error>");
    }

    gen::LogAugmentor aug_;
    gen::locked::ManualClock clock_{1'720'000'000};
    std::unique_ptr<settings::Settings> settings_;
    std::optional<ChipFile> chips_;
};

TEST_F(ChipFileTest, ParsesStoredTextAndLooksUpBothWays) {
    ASSERT_TRUE(settings_->SaveValue("ChipFile",
                                     RString("A1;101\r\nA2;101\r\nbad line\r\nx;y;z\r\nb7;102\r\nB7;103\r\n"), 0, 0));
    EXPECT_EQ(transponders("101"), "A1;A2");
    EXPECT_EQ(ident("a1"), "101");
    EXPECT_EQ(ident("b7"), "103");  // the later line wins
    EXPECT_EQ(transponders("102"), "b7");
    EXPECT_EQ(ident("nope"), std::nullopt);
    EXPECT_EQ(text(), "A1;101\r\nA2;101\r\nb7;102\r\nB7;103");
}

TEST_F(ChipFileTest, BareLineFeedsDoNotSeparate) {
    ASSERT_TRUE(settings_->SaveValue("ChipFile", RString("A1;101\nA2;101"), 0, 0));
    EXPECT_EQ(text(), "");
    EXPECT_EQ(ident("A1"), std::nullopt);
}

TEST_F(ChipFileTest, SetAndClear) {
    ASSERT_TRUE(chips_->Set("Transponder;Identification\r\nC1;7\r\n"));
    EXPECT_EQ(ident("TRANSPONDER"), "Identification");  // a header is an entry like any other
    EXPECT_EQ(settings_->GetValueNoError("ChipFile").toString(), "Transponder;Identification\r\nC1;7");

    // A direct save of the setting shows only after the chip file is dropped and loaded again.
    ASSERT_TRUE(settings_->SaveValue("ChipFile", RString("D1;8"), 0, 0));
    EXPECT_EQ(ident("C1"), "7");
    clock_.Advance(std::chrono::seconds(600));
    chips_->ReduceMem();
    EXPECT_FALSE(chips_->IsLoaded());
    EXPECT_EQ(ident("D1"), "8");

    ASSERT_TRUE(chips_->Clear());
    EXPECT_EQ(text(), "");
    auto row = db().SettingLoad("ChipFile", 0);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Value, "");
}

TEST_F(ChipFileTest, FailedSaveKeepsTheOldChipFile) {
    ASSERT_TRUE(chips_->Set("C1;7"));
    ASSERT_TRUE(db().Exec("CREATE TRIGGER refuse BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_FALSE(chips_->Set("C2;8"));
    EXPECT_EQ(ident("C1"), "7");
    EXPECT_EQ(ident("C2"), std::nullopt);
    EXPECT_EQ(settings_->GetValueNoError("ChipFile").toString(), "C1;7");
}

TEST_F(ChipFileTest, OptionSettings) {
    EXPECT_FALSE(chips_->SearchTransponder());
    EXPECT_EQ(chips_->BibToBibAssign(), 0);
    ASSERT_TRUE(settings_->SaveValue("ChipFileSearchTransponder", eventmodel::variant::RBool(true), 0, 0));
    ASSERT_TRUE(settings_->SaveValue("ChipFileBibToBib", eventmodel::variant::RInt(2), 0, 0));
    EXPECT_TRUE(chips_->SearchTransponder());
    EXPECT_EQ(chips_->BibToBibAssign(), 2);
}

}  // namespace
}  // namespace qelserver::events::memdb::chipfile
