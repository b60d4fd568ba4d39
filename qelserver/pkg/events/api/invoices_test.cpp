#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/api/internal/pathtest.h"

namespace qelserver::events::api {
namespace {

class InvoicePathsTest : public internal::PathTest {};

TEST_F(InvoicePathsTest, ParametersAndBodies) {
    const struct {
        const char* request;
        const char* body;
        std::int64_t result;
        const char* answer;  // null: not compared
    } cases[] = {
        {"invoices/recreate", "", -400, R"({"error":"no id given"})"},
        {"invoices/reverse?id=", "{", -400, R"({"error":"no id given"})"},  // the id before the body
        {"invoices/delete", "", -400, R"({"error":"no id given"})"},
        {"invoices/sent", "", -400, R"({"error":"no id given"})"},
        {"invoices/details?id=0", "", -400, R"({"error":"no id given"})"},
        {"invoices/details?id=-3", "", -400, R"({"error":"no id given"})"},
        {"invoices/get", "", 1, "[]"},
        {"invoices/getwithdetails", "", 1, "[]"},
        {"invoices/payrefmap", "", 1, "{}"},
        {"invoices/get", R"({"Sent":[false]})", 1, "[]"},
        {"invoices/get", "{", -400, nullptr},
        {"invoices/preview", "[1]", -400, nullptr},
        {"invoices/create", "{", -400, nullptr},
    };
    for (const auto& c : cases) {
        const JobResult r = Run(c.request, c.body);
        EXPECT_EQ(r.Result, c.result) << c.request << " " << c.body;
        if (c.answer) {
            EXPECT_EQ(r.Data, c.answer) << c.request << " " << c.body;
        } else {
            EXPECT_NE(r.Data.find("could not unmarshall JSON"), std::string::npos) << c.request << " " << r.Data;
        }
    }
}

TEST_F(InvoicePathsTest, IDListsReadOtherPiecesAsZero) {
    // The event has no invoices: the first piece names the invoice that is not found.
    const struct {
        const char* ids;
        const char* missing;
    } cases[] = {{"x%2C5", "0"}, {"%2B7", "7"}, {"-7", "-7"}, {"7+", "0"}, {"%2C5", "0"}};
    for (const auto& c : cases) {
        const JobResult sent = Run(std::string("invoices/sent?id=") + c.ids);
        EXPECT_LT(sent.Result, 0) << c.ids;
        EXPECT_EQ(sent.Data, std::string(R"({"error":"invoice )") + c.missing + R"( not found"})") << c.ids;
    }
}

}  // namespace
}  // namespace qelserver::events::api
