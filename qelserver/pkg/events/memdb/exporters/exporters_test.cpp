#include "qelserver/pkg/events/memdb/exporters/exporters.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::exporters {
namespace {

namespace errors = lib::log::errors;

class ExportersTest : public entitytable::TestEvent<> {};

TEST(ExporterWrapper, LineEndings) {
    const struct {
        const char* name;
        const char* chars;
    } cases[] = {{"crlf", "\r\n"}, {"CR", "\r"}, {"Lf", "\n"}, {"tab", "\t"}, {"CR LF", ""}, {"", ""}};
    for (const auto& c : cases) {
        auto m = std::make_shared<eventmodel::Exporter>();
        m->LineEnding = c.name;
        EXPECT_EQ(Exporter::NewExporterFromModel(m)->LineEndingChars(), c.chars) << c.name;
    }
}

TEST_F(ExportersTest, NewDefinitionGoesLastAndTiesGoByID) {
    Exporters ex(db(), aug(), clock());
    eventmodel::Exporter def;
    def.Name = "a";
    def.OrderPos = 7;
    ASSERT_EQ(*ex.InsertChange(def), 1);
    def.Name = "b";
    ASSERT_EQ(*ex.InsertChange(def), 2);  // the same OrderPos: listed after a by ID
    def.Name = "c";
    def.OrderPos = 0;
    ASSERT_EQ(*ex.InsertChange(def), 3);
    std::vector<std::string> names;
    auto all = ex.Get();
    for (const auto& e : *all) names.push_back(e->Model().Name + std::to_string(e->Model().OrderPos));
    EXPECT_EQ(names, (std::vector<std::string>{"a7", "b7", "c8"}));

    Exporters fresh(db(), aug(), clock());
    EXPECT_EQ((*fresh.GetByID(3))->Model().OrderPos, 8);
    EXPECT_EQ((*fresh.GetByID(3))->MarshalJSON(), (*ex.GetByID(3))->MarshalJSON());

    for (auto err : {ex.GetByID(12).error(), ex.Delete(12).error()}) {
        EXPECT_EQ(err.Text(), "exporter 12 not found");
    }
    EXPECT_EQ(errors::No(ex.Delete(12).error()), -400);
}

}  // namespace
}  // namespace qelserver::events::memdb::exporters
