#include "qelserver/pkg/events/command/definitions/definitions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::definitions {
namespace {

namespace errors = lib::log::errors;

class DefinitionsTest : public engine::enginetest::EventFixture {
protected:
    struct NoTransaction final : jobsync::Transaction {
        void Join() override {}
        void Leave() override {}
    };

    // Returns "" for success, else "<code> <message>".
    static std::string Outcome(const Error& err) {
        return err ? std::to_string(errors::No(err)) + " " + err.Text() : std::string();
    }
    std::vector<std::string> UserFieldNames() {
        std::vector<std::string> names;
        for (const auto& d : udf.Get()) names.push_back(d.Name);
        return names;
    }
    std::vector<std::string> CustomFieldNames() {
        std::vector<std::string> names;
        auto stored = cf.Get();
        if (!stored) return {stored.error().Text()};
        for (const auto& d : *stored) names.push_back(d->Name + "=" + std::to_string(d->ID));
        return names;
    }

    lib::qelbase::job::QELJob job{.Category = 21, .SubCategory = 1};
    NoTransaction transaction;
    int writes = 0;
    jobsync::Sync sync{transaction, [this](const QELJob&, bool settings) {
                           EXPECT_TRUE(settings);
                           ++writes;
                           Solve();
                       }};
    UserFields udf{E(), sync};
    CustomFields cf{E(), sync};
};

TEST_F(DefinitionsTest, UserFieldNamesAndSelfReferences) {
    ASSERT_TRUE(cf.Save({{.Name = "Shirt"}}, job));
    ASSERT_FALSE(udf.Set({{.Name = "Double", .Expression = "[Bib]*2"}}, job));
    const struct {
        const char* name;
        std::vector<UserDefinedField> list;
        std::string want;
    } cases[] = {
        {"same name in another case",
         {{.Name = "Total", .Expression = "1"}, {.Name = "total", .Expression = "2"}},
         "-400 name \"total\" not unique"},
        {"empty name", {{.Name = "A", .Expression = "1"}, {.Name = "", .Expression = "2"}}, "-400 no name given"},
        {"participant field",
         {{.Name = "bib", .Expression = "1"}},
         "-400 Name \"bib\" not accepted, cannot have duplicate names. This is a field of type "
         "\"*participantfields.Field\""},
        {"literal",
         {{.Name = "12", .Expression = "1"}},
         "-400 Name \"12\" not accepted, cannot have duplicate names. This is a field of type \"*valuefields.Field\""},
        {"custom field",
         {{.Name = "SHIRT", .Expression = "1"}},
         "-400 Name \"SHIRT\" not accepted, cannot have duplicate names. This is a field of type "
         "\"*customfieldfields.Field\""},
        {"reads itself", {{.Name = "A", .Expression = "[a]+1"}}, "-400 A has a self reference"},
        {"reads itself deeper",
         {{.Name = "A", .Expression = "if([Bib]>1;left([A];2);\"x\")"}},
         "-400 A has a self reference"},
        {"is only itself", {{.Name = "A", .Expression = "[A]"}}, ""},
        {"own names again",
         {{.Name = "double", .Expression = "[Bib]*3"}, {.Name = "Sum(a;b)", .Expression = "a+b"}},
         ""},
    };
    for (const auto& c : cases) {
        const auto before = UserFieldNames();
        EXPECT_EQ(Outcome(udf.Set(c.list, job)), c.want) << c.name;
        if (!c.want.empty()) {
            EXPECT_EQ(UserFieldNames(), before) << c.name << ": a refused list changes nothing";
        }
    }
    EXPECT_EQ(UserFieldNames(), (std::vector<std::string>{"double", "Sum(a;b)"}));
    EXPECT_TRUE(engine::enginetest::SameValue(Value("double", AddParticipant(5, 0)), eventmodel::variant::RInt(15)));
}

TEST_F(DefinitionsTest, CustomFieldIDsOrderAndNames) {
    ASSERT_FALSE(udf.Set({{.Name = "Score", .Expression = "[Bib]+1"}}, job));
    auto first = cf.Save({{.Name = "Shirt", .OrderPos = 100}, {.Name = "Club2", .OrderPos = 250}}, job);
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(*first, (std::vector<std::int64_t>{1001, 1002}));
    auto appended = cf.Save({{.Name = "Diet"}}, job);
    ASSERT_TRUE(appended);
    EXPECT_EQ((*cf.GetByID((*appended)[0]))->OrderPos, 350);

    const struct {
        const char* name;
        std::vector<CustomField> list;
        std::string want;
    } cases[] = {
        {"reserved ID", {{.ID = 999, .Name = "X"}}, "-400 custom field ID must be greater than 1000"},
        {"the highest reserved ID", {{.ID = 1000, .Name = "X"}}, "-400 custom field ID must be greater than 1000"},
        {"user field",
         {{.Name = "score"}},
         "-400 Name \"score\" not accepted, cannot have duplicate names. This is a field of type "
         "\"*userfields.UserField\""},
        {"event field",
         {{.Name = "EventName"}},
         "-400 Name \"EventName\" not accepted, cannot have duplicate names. This is a field of type "
         "\"*eventfields.Field\""},
        {"twice in the list", {{.Name = "A"}, {.Name = "a"}}, "-400 name \"a\" not unique"},
        {"held by another stored field", {{.Name = "shirt"}}, "-400 name \"shirt\" not unique"},
        {"held by another stored field with an ID", {{.ID = 1002, .Name = "SHIRT"}}, "-400 name \"SHIRT\" not unique"},
    };
    for (const auto& c : cases) {
        auto r = cf.Save(c.list, job);
        EXPECT_EQ(r ? std::string() : Outcome(r.error()), c.want) << c.name;
    }
    EXPECT_EQ(CustomFieldNames(), (std::vector<std::string>{"Shirt=1001", "Club2=1002", "Diet=1003"}));

    // Saved again under its own name, and two names swapped in one save.
    auto again = cf.Save({{.ID = 1001, .Name = "SHIRT", .OrderPos = 100}}, job);
    ASSERT_TRUE(again) << again.error().Text();
    auto swapped =
        cf.Save({{.ID = 1002, .Name = "Diet", .OrderPos = 250}, {.ID = 1003, .Name = "Club2", .OrderPos = 350}}, job);
    ASSERT_TRUE(swapped) << swapped.error().Text();
    EXPECT_EQ(CustomFieldNames(), (std::vector<std::string>{"SHIRT=1001", "Diet=1002", "Club2=1003"}));

    EXPECT_EQ(Outcome(cf.GetByID(4242).error()), "-404 custom field with ID 4242 not found");
    EXPECT_EQ(Outcome(cf.Delete(4242, job)), "-400 custom field with ID 4242 not found");
    EXPECT_EQ(Outcome(cf.Delete(1002, job)), "");
    EXPECT_EQ(CustomFieldNames(), (std::vector<std::string>{"SHIRT=1001", "Club2=1003"}));
}

TEST_F(DefinitionsTest, ValueTableRowsByPlace) {
    Table table(E(), sync);
    ASSERT_FALSE(table.Save(
        {TableValue{.Index1 = "a", .Value = "1"}, std::nullopt, TableValue{.ID = 9, .Index1 = "c", .Value = "3"}},
        job));
    auto rows = table.Get();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0]->ID, 1);
    EXPECT_EQ((*rows)[1]->ID, 3);
    EXPECT_EQ((*rows)[1]->Index1, "c");
    ASSERT_FALSE(table.Save({}, job));
    auto emptied = table.Get();
    ASSERT_TRUE(emptied);
    EXPECT_TRUE(emptied->empty());
}

}  // namespace
}  // namespace qelserver::events::command::definitions
