#include "data/base/base.h"

#include <gtest/gtest.h>

namespace data::base {
namespace {

TEST(Address, Format) {
    struct Case {
        std::string name;
        Address a;
        std::string text;
    };
    const Case cases[] = {
        {"all empty", {}, "\n "},
        {"person",
         {.FirstName = "Anna", .LastName = "Example", .Street = "Main St 1", .ZIP = "12345", .City = "Town"},
         "Anna Example\nMain St 1\n12345 Town"},
        {"company is the last name",
         {.Company = "Acme", .LastName = "Acme", .Street = "Road 2", .ZIP = "1", .City = "C"},
         "Acme\nRoad 2\n1 C"},
        {"company and person",
         {.Company = "Acme", .FirstName = "Bo", .LastName = "Acme", .City = "C"},
         "Acme\nBo Acme\n\n C"},
        {"name trimmed", {.FirstName = "", .LastName = "Solo", .Street = "S"}, "Solo\nS\n "},
        {"state",
         {.Street = "1 Elm", .ZIP = "90210", .State = "CA", .City = "Beverly Hills", .Country = 840},
         "1 Elm\nBeverly Hills, CA 90210"},
        {"place untrimmed", {.ZIP = " 1 ", .City = "X "}, "\n 1  X "},
        {"not in the text", {.Street2 = "Back", .Country = 49, .VATID = "DE1", .EORI = "E"}, "\n "},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a.Format(), c.text) << c.name;
}

TEST(Address, TrimSpace) {
    Address a{.Company = "  ",
              .FirstName = "\tAnna ",
              .LastName = "Example\n",
              .Street = " S ",
              .Street2 = " 2",
              .ZIP = "1 ",
              .State = " ",
              .City = "\u00a0Town",
              .Country = 7,
              .VATID = " V",
              .EORI = "E "};
    a.TrimSpace();
    const Address want{.Company = "",
                       .FirstName = "Anna",
                       .LastName = "Example",
                       .Street = "S",
                       .Street2 = "2",
                       .ZIP = "1",
                       .State = "",
                       .City = "Town",
                       .Country = 7,
                       .VATID = "V",
                       .EORI = "E"};
    EXPECT_EQ(eventmodel::record::ToJSON(a), eventmodel::record::ToJSON(want));
    EXPECT_EQ(
        eventmodel::record::ToJSON(want),
        R"({"Company":"","FirstName":"Anna","LastName":"Example","Street":"S","Street2":"2","ZIP":"1","State":"",)"
        R"("City":"Town","Country":7,"VATID":"V","EORI":"E"})");
}

}  // namespace
}  // namespace data::base
