#include "qelserver/pkg/events/engine/fields/positionfields/positionfields.h"

#include <gtest/gtest.h>

#include <memory>
#include <unordered_map>

namespace qelserver::events::engine::fields::positionfields {
namespace {

TEST(PositionFields, RecognisesThePositionNames) {
    struct Case {
        const char* text;
        int index;  // -1: not a position field
        const char* written;
    };
    const Case cases[] = {
        {"POSITION", 0, "Position"},
        {"position", 0, "Position"},
        {"Position2", 2, "Position2"},
        {"POSITION+2", 2, "Position2"},
        {"pOsItIoN12", 12, "Position12"},
        {"POSITION0", -1, ""},
        {"POSITION-1", -1, ""},
        {"POSITION+", -1, ""},
        {"POSITION 2", -1, ""},
        {"POSITIONx", -1, ""},
        {"POSITION1234567", 1234567, "Position1234567"},
        {"POSITION12345678", -1, ""},
        {"POSITIO", -1, ""},
        {"Positions", -1, ""},
        {"POSITION++2", -1, ""},
    };
    PositionFields family;
    for (const Case& c : cases) {
        FieldPtr f = family.GetField(c.text, IsFieldMode::kUserNames, nullptr);
        if (c.index < 0) {
            EXPECT_EQ(f, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(f, nullptr) << c.text;
        EXPECT_EQ(f->HasPositionX(nullptr), c.index) << c.text;
        EXPECT_EQ(f->ToString(false, 0), c.written);
    }
}

std::vector<std::int64_t> positions(const FieldPtr& f, const PartIDList& rows, memdb::gen::GetValueEnv* env) {
    auto l = std::dynamic_pointer_cast<eventmodel::variant::lists::IntList>(f->GetValueMulti(rows, env));
    EXPECT_NE(l, nullptr);
    return l ? l->Values() : std::vector<std::int64_t>{};
}

TEST(PositionFields, NumbersRowsAndContinuesTheCountOfRepeatedHandles) {
    FieldPtr f = PositionFields().GetField("POSITION", IsFieldMode::kAll, nullptr);
    const PartIDList rows{7, 3, 3, 3, 9, 4, 7};
    EXPECT_EQ(positions(f, rows, nullptr), (std::vector<std::int64_t>(7, 0)));
    auto env = memdb::gen::NewGetValueEnv();
    EXPECT_EQ(positions(f, rows, env.get()), (std::vector<std::int64_t>(7, 0)));

    auto table = std::make_shared<std::unordered_map<PartID, std::int64_t>>();
    *table = {{7, 1}, {3, 2}, {4, 1}};
    env->PositionXList = table;
    // 9 is not in the table: it keeps the running number, and 4 starts its group again.
    EXPECT_EQ(positions(f, rows, env.get()), (std::vector<std::int64_t>{1, 2, 3, 4, 4, 1, 1}));
    EXPECT_EQ(f->GetValue(3, env.get()).asInt(), 2);
}

TEST(PositionFields, ASubFieldGivesEmptyValues) {
    Field f(1, 0);
    auto l = f.GetValueMulti(PartIDList{1, 2}, nullptr);
    EXPECT_EQ(l->Kind(), eventmodel::variant::lists::ListKind::kVariant);
    EXPECT_EQ(l->Len(), 2);
    EXPECT_EQ(f.ToString(false, 0), "");
}

}  // namespace
}  // namespace qelserver::events::engine::fields::positionfields
