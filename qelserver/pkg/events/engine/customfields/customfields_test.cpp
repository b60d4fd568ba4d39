// The custom-fields entity over an open event: what definition changes and value saves tell the graph
// and the field registry, the history rows of value changes, and the defaults of new participants.
#include "qelserver/pkg/events/engine/customfields/customfields.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/events/engine/enginetest/enginetest.h"
#include "qelserver/pkg/events/engine/participants/participants.h"

namespace qelserver::events::engine::customfields {
namespace {

using enginetest::Lines;
using eventmodel::variant::RString;
using eventmodel::variant::ToString;

class CustomFieldsEntity : public enginetest::EngineEvent {
protected:
    void SetUp() override {
        EngineEvent::SetUp();
        if (HasFatalFailure()) return;
        cf = std::make_unique<CustomFields>(mdb().CustomFields(), mdb().History(), mdb().PartIDs(), graph());
        parts = std::make_unique<participants::Participants>(mdb().Participants(), graph());
        Watch("cf", cf->EntityID());
    }
    void TearDown() override {
        parts.reset();
        cf.reset();
        EngineEvent::TearDown();
    }
    static CustomField field(std::string name, CustomFieldType type = CustomFieldType::kText, std::string def = "") {
        CustomField f;
        f.Name = std::move(name);
        f.FieldType = type;
        f.Default = std::move(def);
        return f;
    }
    PartID add(std::int64_t bib) {
        auto a = parts->Add(bib, nullptr);
        EXPECT_TRUE(a) << a.error.Text();
        Journal();
        return a.pid;
    }
    std::string value(std::int64_t fieldID, PartID pid) {
        auto store = cf->GetValueStore(fieldID);
        EXPECT_TRUE(store);
        auto v = (*store)->GetValueMulti({pid}, nullptr);
        return ToString(v.values->Item(0));
    }
    // "field old>new user app" per history row of the participant.
    Lines history(PartID pid) {
        Lines out;
        auto rows = mdb().History().GetByPID(*parts->IDByPID(pid));
        EXPECT_TRUE(rows);
        for (const auto& r : *rows) {
            out.push_back(std::to_string(r->Field) + " " + r->OldValue + ">" + r->NewValue + " " + r->User + " " +
                          r->Application);
        }
        return out;
    }
    std::unique_ptr<CustomFields> cf;
    std::unique_ptr<participants::Participants> parts;
    lib::qelbase::job::QELJob job{.ConnectionName = "desk", .UserNameForHistory = "anna"};
};

TEST_F(CustomFieldsEntity, DefinitionChangesMakeParsedFieldsStale) {
    const auto v0 = registry().ParsingVersion();
    auto ids = cf->InsertChange({field("Shirt")});
    ASSERT_TRUE(ids) << ids.error().Text();
    EXPECT_EQ(*ids, (std::vector<std::int64_t>{1001}));
    EXPECT_EQ(registry().ParsingVersion(), v0 + 1);
    EXPECT_EQ(Journal(), (Lines{"inputs cf", "update cf 0"}));

    auto refused = cf->InsertChange({[] {
        auto f = field("Low");
        f.ID = 1000;
        return f;
    }()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "custom field ID must be greater than 1000");
    EXPECT_EQ(lib::log::errors::No(refused.error()), -400);
    EXPECT_EQ(registry().ParsingVersion(), v0 + 1);
    EXPECT_TRUE(Journal().empty());

    // A failure after the first definition: the saved one counts, and is marked.
    auto partly = cf->InsertChange({field("Club"), [] {
                                        auto f = field("Low");
                                        f.ID = 7;
                                        return f;
                                    }()});
    ASSERT_FALSE(partly);
    EXPECT_TRUE(cf->GetByName("Club"));
    EXPECT_EQ(registry().ParsingVersion(), v0 + 2);
    EXPECT_EQ(Journal(), (Lines{"inputs cf", "update cf 0"}));

    // A delete re-analyses without marking by itself.
    ASSERT_TRUE(cf->Delete(1001));
    EXPECT_EQ(registry().ParsingVersion(), v0 + 3);
    EXPECT_EQ(Journal(), (Lines{"inputs cf"}));
    auto missing = cf->Delete(1001);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "custom field with ID 1001 not found");
    EXPECT_EQ(lib::log::errors::No(missing.error()), -400);
    EXPECT_EQ(registry().ParsingVersion(), v0 + 3);
}

TEST_F(CustomFieldsEntity, ValueSavesWriteHistoryThenMark) {
    ASSERT_TRUE(cf->InsertChange({field("Shirt")}));
    const PartID pid = add(1);
    const std::string p = std::to_string(pid);

    struct Case {
        std::string what, value;
        bool noHistory;
        const lib::qelbase::job::QELJob* job;
        bool changed;
        Lines journal, history;
    };
    const std::vector<Case> cases = {
        {"first", "XL", false, &job, true, {"update cf " + p}, {"1001 >XL anna desk"}},
        {"same again", "XL", false, &job, false, {}, {}},
        {"no history", "M", true, &job, true, {"update cf " + p}, {}},
        {"no job", "S", false, nullptr, true, {"update cf " + p}, {}},
        {"emptied", "", false, &job, true, {"update cf " + p}, {"1001 S> anna desk"}},
    };
    Lines rows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto saved = cf->SaveValue(pid, 1001, RString(c.value), c.noHistory, c.job);
        ASSERT_TRUE(saved) << saved.error.Text();
        EXPECT_EQ(saved.changed, c.changed);
        EXPECT_EQ(Journal(), c.journal);
        rows.insert(rows.end(), c.history.begin(), c.history.end());
        EXPECT_EQ(history(pid), rows);
        EXPECT_EQ(value(1001, pid), c.value);
    }

    auto unknown = cf->SaveValue(pid, 4242, RString("x"), false, &job);
    ASSERT_FALSE(unknown);
    EXPECT_FALSE(unknown.changed);
    EXPECT_EQ(lib::log::errors::No(unknown.error), -404);
    EXPECT_TRUE(Journal().empty());
}

TEST_F(CustomFieldsEntity, TemporaryRecordsGetNoHistory) {
    ASSERT_TRUE(cf->InsertChange({field("Shirt")}));
    const PartID stored = add(1);
    auto dummy = parts->GetDummyRecord(0, "");
    ASSERT_TRUE(dummy) << dummy.error().Text();
    const PartID pid = (*dummy)->PID();
    ASSERT_LT(pid, 0);
    auto saved = cf->SaveValue(pid, 1001, RString("L"), false, &job);
    ASSERT_TRUE(saved) << saved.error.Text();
    EXPECT_TRUE(saved.changed);
    EXPECT_EQ(value(1001, pid), "L");
    EXPECT_TRUE(Journal().empty());  // the graph ignores temporary records
    EXPECT_TRUE(history(stored).empty());
}

TEST_F(CustomFieldsEntity, FailedHistoryRowLeavesTheParticipantUnmarked) {
    ASSERT_TRUE(cf->InsertChange({field("Shirt")}));
    const PartID pid = add(1);
    exec("CREATE TRIGGER refuse BEFORE INSERT ON history BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto saved = cf->SaveValue(pid, 1001, RString("XL"), false, &job);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.changed);
    EXPECT_EQ(value(1001, pid), "XL");
    EXPECT_TRUE(Journal().empty());
}

TEST_F(CustomFieldsEntity, NewParticipantsGetTheDefaults) {
    auto ids =
        cf->InsertChange({field("Club", CustomFieldType::kText, "x"), field("Paid", CustomFieldType::kCheckBox, "1")});
    ASSERT_TRUE(ids) << ids.error().Text();
    const PartID pid = add(5);
    EXPECT_EQ(value((*ids)[0], pid), "x");
    EXPECT_EQ(value((*ids)[1], pid), "1");

    // Deleted participants' values are forgotten with them.
    ASSERT_TRUE(parts->Delete({pid}));
    EXPECT_EQ(value((*ids)[0], pid), "");
}

}  // namespace
}  // namespace qelserver::events::engine::customfields
