#include "timing/pkg/events/event/exporters/exporters.h"

#include <gtest/gtest.h>

#include "timing/pkg/events/event/exporters/exporter/factory/factory.h"
#include "timing/pkg/events/event/exporters/exporter/types/typestest/typestest.h"

namespace timing::events::event::exporters {
namespace {

namespace errors = ::lib::log::errors;
namespace types = exporter::types;

std::shared_ptr<Exporter> make(std::int64_t id) {
    auto def = std::make_shared<eventmodel::Exporter>();
    def->ID = id;
    return exporter::NewExporter(nullptr, def, {"127.0.0.1", 1023, "ev1", 0}, nullptr);
}

TEST(Exporters, SameIDReplacesAndOnlyItselfIsRemoved) {
    Exporters table;
    auto old = make(3), successor = make(3);
    table.Add(old);
    table.Add(successor);
    EXPECT_TRUE(old->Stopped());
    EXPECT_FALSE(successor->Stopped());
    table.Remove(old);  // the old one's task ends later
    auto got = table.Get(3);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, successor);
    table.Remove(successor);
    auto gone = table.Get(3);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().Text(), "id not found");
    EXPECT_EQ(errors::No(gone.error()), 400);
}

TEST(Exporters, JSONInKeyTextOrderAndCloseAll) {
    Exporters table;
    EXPECT_EQ(table.MarshalJSON(), "{}");
    auto two = make(2), ten = make(10);
    table.Add(two);
    table.Add(ten);
    const std::string json = table.MarshalJSON();
    EXPECT_EQ(json, R"({"10":)" + ten->MarshalJSON() + R"(,"2":)" + two->MarshalJSON() + "}");
    EXPECT_EQ(table.Count(), 2u);
    table.CloseAll();
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_TRUE(two->Stopped() && ten->Stopped());
}

struct Allowed {
    Allowed() {
        types::AllowedSenders({"http", "httpget", "tcp", "tcpip", "tracking", "mysql", "mssql", "postgres", "file",
                               "serial", "odbc", "template", "print"});
    }
};

TEST(NewSender, KindsOffTheListOrUnknownFail) {
    Allowed allowed;
    for (const char* kind : {"FTP", "Smtp"}) {
        auto s = exporter::factory::NewSender(kind, "x", "", nullptr, "ev1", nullptr, nullptr, "");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().Text(),
                  "unknown trigger destination type: " + std::string(kind == std::string("FTP") ? "ftp" : "smtp"));
    }
    // On the list in any case, and built by the database sender, whose own error comes back.
    auto odbc = exporter::factory::NewSender("ODBC", "", "", nullptr, "ev1", nullptr, nullptr, "");
    if (!odbc) {
        EXPECT_EQ(odbc.error().Text().find("unknown trigger destination type"), std::string::npos);
    }
}

TEST(NewSender, SharedKindsShareAcrossLetterCase) {
    Allowed allowed;
    types::typestest::LoopbackPeer peer;
    const std::string lower = "localhost:" + std::to_string(peer.Port());
    const std::string upper = "LOCALHOST:" + std::to_string(peer.Port());
    EXPECT_EQ(exporter::factory::GetSender("tcpip", lower), nullptr);
    auto made = exporter::factory::NewSender("TCPIP", lower, "", nullptr, "ev1", nullptr, nullptr, "");
    ASSERT_TRUE(made) << made.error().Text();
    EXPECT_EQ(exporter::factory::GetSender("tcpip", upper), *made);
    // The TCP client is one per exporter: never shared.
    auto tcp = exporter::factory::NewSender("tcp", lower, "", nullptr, "ev1", nullptr, nullptr, "");
    ASSERT_TRUE(tcp) << tcp.error().Text();
    EXPECT_EQ(exporter::factory::GetSender("tcp", lower), nullptr);
    EXPECT_EQ((*made)->MaxParallel(), 1);
}

}  // namespace
}  // namespace timing::events::event::exporters
