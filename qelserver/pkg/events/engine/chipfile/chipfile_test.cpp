// The chip-file entity over an open event: Set and Clear mark it for all, a refused save marks
// nothing and keeps the old entries.
#include "qelserver/pkg/events/engine/chipfile/chipfile.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/events/engine/enginetest/enginetest.h"

namespace qelserver::events::engine::chipfile {
namespace {

using enginetest::Lines;

class ChipFileEntity : public enginetest::EngineEvent {
protected:
    void SetUp() override {
        EngineEvent::SetUp();
        if (HasFatalFailure()) return;
        chips = std::make_unique<ChipFile>(mdb().ChipFile(), graph());
        Watch("chips", chips->EntityID());
    }
    void TearDown() override {
        chips.reset();
        EngineEvent::TearDown();
    }
    std::unique_ptr<ChipFile> chips;
};

TEST_F(ChipFileEntity, SetAndClearMarkForAll) {
    ASSERT_TRUE(chips->Set("A1;101\r\nb2;102"));
    EXPECT_EQ(Journal(), (Lines{"update chips 0"}));
    EXPECT_EQ(**chips->GetIdentification("a1"), "101");
    EXPECT_EQ(**chips->GetTransponder("102"), "b2");

    // Lines end at CR LF: line feeds alone leave one malformed line, hence no entries.
    ASSERT_TRUE(chips->Set("C1;1\nC2;2"));
    EXPECT_EQ(Journal(), (Lines{"update chips 0"}));
    EXPECT_EQ(*chips->Get(), "");

    ASSERT_TRUE(chips->Set("A1;101"));
    ASSERT_TRUE(chips->Clear());
    EXPECT_EQ(Journal(), (Lines{"update chips 0"}));
    EXPECT_FALSE(*chips->GetIdentification("A1"));
}

TEST_F(ChipFileEntity, RefusedSaveMarksNothing) {
    ASSERT_TRUE(chips->Set("A1;101"));
    Journal();
    exec("CREATE TRIGGER refuse1 BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    exec("CREATE TRIGGER refuse2 BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(chips->Set("A2;102"));
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(**chips->GetIdentification("A1"), "101");
}

}  // namespace
}  // namespace qelserver::events::engine::chipfile
