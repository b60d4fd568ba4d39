#include "lib/qelbase/qelclient/invoices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelclient/qelclient.h"

namespace lib::qelbase::qelclient {
namespace {

struct InvoiceClient {
    InvoiceClient() { EXPECT_FALSE(client->Connect("127.0.0.1", server.Port(), 0)); }
    clienttest::FakeEventServer server;
    std::shared_ptr<QELClient> client = NewQELClient();
};

TEST(ClientInvoices, RequestTextsAndBodies) {
    InvoiceClient c;
    for (const char* path : {"invoices/get", "invoices/preview"}) c.server.Answer(path, {.Code = 1, .Body = "[]"});
    for (const char* path : {"invoices/create", "invoices/reverse", "invoices/delete", "invoices/sent"})
        c.server.Answer(path, {.Code = 0, .Body = ""});
    c.server.Answer("invoices/details", {.Code = 1, .Body = "{}"});
    eventmodel::invoice::Settings settings;
    settings.ReceiverFieldName = "[FLNAME]";
    eventmodel::invoice::Filter filter;
    filter.Sent = std::vector<bool>{false};
    ASSERT_TRUE(c.client->Invoices().Get(nullptr));
    ASSERT_TRUE(c.client->Invoices().Get(&filter));
    ASSERT_TRUE(c.client->Invoices().Preview("", settings));
    EXPECT_FALSE(c.client->Invoices().Create("[Bib]>1", settings));
    ASSERT_TRUE(c.client->Invoices().Details(4, std::nullopt));
    ASSERT_TRUE(c.client->Invoices().Details(4, std::vector<std::string>{"Bib", "Lastname"}));
    EXPECT_FALSE(c.client->Invoices().Reverse({3, 7, 12}, settings));
    EXPECT_FALSE(c.client->Invoices().Delete({3, 7, 12}));
    EXPECT_FALSE(c.client->Invoices().Sent({3}));
    const auto sent = c.server.Requests();
    std::vector<std::string> texts;
    for (const auto& r : sent) texts.push_back(r.Text());
    EXPECT_EQ(texts, (std::vector<std::string>{"invoices/get", "invoices/get", "invoices/preview?filter=",
                                               "invoices/create?filter=%5BBib%5D%3E1", "invoices/details?id=4",
                                               "invoices/details?id=4", "invoices/reverse?id=3%2C7%2C12",
                                               "invoices/delete?id=3%2C7%2C12", "invoices/sent?id=3"}));
    ASSERT_EQ(sent.size(), 9u);
    EXPECT_EQ(sent[0].Body, "");
    EXPECT_NE(sent[1].Body.find("\"Sent\":[false]"), std::string::npos) << sent[1].Body;
    EXPECT_NE(sent[2].Body.find("\"ReceiverFieldName\":\"[FLNAME]\""), std::string::npos) << sent[2].Body;
    EXPECT_EQ(sent[4].Body, "null");
    EXPECT_EQ(sent[5].Body, R"(["Bib","Lastname"])");
    EXPECT_EQ(sent[7].Body, "");
}

TEST(ClientInvoices, ServerErrorsComeBackWithTheirCode) {
    InvoiceClient c;
    c.server.Answer("invoices/create", {.Code = -422, .Body = R"({"error":"event has no currency"})"});
    const auto err = c.client->Invoices().Create("", {});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "event has no currency");
    EXPECT_EQ(lib::log::errors::No(err), -422);
    c.server.Answer("invoices/get", {.Code = 1, .Body = "{"});
    EXPECT_FALSE(c.client->Invoices().Get(nullptr));
}

}  // namespace
}  // namespace lib::qelbase::qelclient
