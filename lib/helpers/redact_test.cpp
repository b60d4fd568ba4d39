#include "lib/helpers/redact.h"

#include <gtest/gtest.h>

namespace lib::helpers {
namespace {

TEST(RedactURL, ReplacesSecretsAndKeepsTheRest) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"https://a.example/token/refresh?aud=crm", "https://a.example/token/refresh?aud=crm"},
        {"https://a.example/x?apikey=k1&n=2&ApiKey=k2", "https://a.example/x?apikey=REDACTED&n=2&ApiKey=REDACTED"},
        {"/_7/api/list?access_token=abc&sessid=s&pw=p&key=k&name=a",
         "/_7/api/list?access_token=REDACTED&sessid=REDACTED&pw=REDACTED&key=REDACTED&name=a"},
        {"https://u:secret@a.example/p?token=", "https://u:REDACTED@a.example/p?token="},
        {"/_7/api/RACEMAP_abcdef", "/_7/api/RACEMAP_REDACTED"},
        {"/x?pw=1#frag", "/x?pw=REDACTED#frag"},
        {"/api/registrations/request?eventid=7&paymentToken=pt&TestKey=tk",
         "/api/registrations/request?eventid=7&paymentToken=REDACTED&TestKey=REDACTED"},
        {"/x?", "/x?"},
        {"/x?a&&pw=2", "/x?a&&pw=REDACTED"},
    };
    for (const auto& c : cases) EXPECT_EQ(RedactURL(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lib::helpers
