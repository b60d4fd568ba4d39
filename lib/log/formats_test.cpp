#include <gtest/gtest.h>

#include "lib/log/internal/writer.h"

namespace lib::log::internal {
namespace {

class Capture final : public ByteSink {
public:
    errors::Result<void> Write(std::string_view data) override {
        out += data;
        ++calls;
        return {};
    }
    std::string out;
    int calls = 0;
};

std::string Console(std::string_view record, bool colour = false) {
    auto c = std::make_shared<Capture>();
    auto r = NewConsoleSink(c, colour)->Write(record);
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    EXPECT_EQ(c->calls, r ? 1 : 0);
    return c->out;
}

constexpr std::string_view kHead =
    R"({"log_level":"info","level":1,"log_timestamp":"2024-05-03T14:22:01.123456+02:00","msg":"started")";
std::string With(std::string_view fields) { return std::string(kHead) + std::string(fields) + "}\n"; }

TEST(Console, LineLayout) {
    const std::string pad20(20, ' ');
    struct Case {
        std::string record, want;
    } cases[] = {
        {With(""), "INF 2024-05-03 14:22:01.123456 started  \n"},
        {With(R"(,"eventID":"e1")"), "INF 2024-05-03 14:22:01.123456 started  \n    eventID" + pad20 + "e1 \n"},
        // "error" first, then the others in byte order.
        {With(R"(,"zeta":1,"error":"file not found","alpha":true)"),
         "INF 2024-05-03 14:22:01.123456 started  \n    error                      file not found \n    alpha          "
         "            true  \n"
         "    zeta                       1\n"},
        {With(R"(,"abcdefghijklmnopqrstuvwxyz1234":"x")"),
         "INF 2024-05-03 14:22:01.123456 started  \n    abcdefghijklmnopqrstuvwxyz1234 x \n"},
        {With(R"(,"caller":"/src/a.cpp:12")"), "INF 2024-05-03 14:22:01.123456 started \n    /src/a.cpp:12 \n"},
        // Text values: blanks and non-ASCII as they are, a line feed for real, ESC quoted.
        {With(R"(,"a":"two words é","b":"x\ny","c":"\u001b[1m")"),
         "INF 2024-05-03 14:22:01.123456 started  \n    a                          two words é \n    b                 "
         "         x\ny \n"
         "    c                          \"\\x1b[1m\" \n"},
        {With(R"(,"error":"bad\nline")"),
         "INF 2024-05-03 14:22:01.123456 started  \n    error                      bad\\nline \n"},
        {With(R"(,"stack":"Stack:\n    > New  /a.cpp:1\n")"),
         "INF 2024-05-03 14:22:01.123456 started   \n    stack                      \n    > New  /a.cpp:1\n\n"},
        {With(R"(,"n":null,"arr":[1,"<"],"obj":{"b":1,"a":2})"),
         "INF 2024-05-03 14:22:01.123456 started  \n    arr                        [1,\"\\u003c\"]  \n    n            "
         "              null \n"
         "    obj                        {\"a\":2,\"b\":1}\n"},
        {R"({"log_level":"verbose","log_timestamp":"yesterday","msg":"m"})", "??? yesterday m \n"},
        {R"({"log_level":"warn","msg":"m"})", "WRN <nil> m \n"},
        {R"({"log_level":5,"log_timestamp":"2024-05-03T14:22:01.123456Z"})", "5 2024-05-03 14:22:01.123456 \n"},
        {R"({"log_level":"error","log_timestamp":"2024-02-30T14:22:01.123456Z"})",
         "ERR 2024-02-30T14:22:01.123456Z \n"},
        // A key given twice keeps the later value.
        {R"({"log_level":"info","msg":"a","msg":"b"})", "INF <nil> b \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Console(c.record), c.want) << c.record;
}

TEST(Console, Colours) {
    EXPECT_EQ(Console(R"({"log_level":"warn","log_timestamp":"x","msg":"m","level":2,"k":"v","error":"e"})", true),
              "\x1b[31mWRN\x1b[0m \x1b[90mx\x1b[0m m  \n    \x1b[35merror                      \x1b[0me \n"
              "    \x1b[36mk                          \x1b[0mv \n");
    EXPECT_EQ(Console(R"({"log_level":"error"})", true), "\x1b[1;31mERR\x1b[0m \x1b[90m<nil>\x1b[0m \n");
    EXPECT_EQ(Console(R"({"log_level":"verbose"})", true), "\x1b[37m???\x1b[0m \x1b[90m<nil>\x1b[0m \n");
    EXPECT_EQ(Console(R"({"log_level":"info","caller":"c.cpp:1"})", true),
              "\x1b[32mINF\x1b[0m \x1b[90m<nil>\x1b[0m \n    \x1b[90mc.cpp:1\x1b[0m\n");
    EXPECT_EQ(Console(R"({"log_level":"info","stack":"Stack:\nf"})", true),
              "\x1b[32mINF\x1b[0m \x1b[90m<nil>\x1b[0m  \n    \x1b[35mstack                      "
              "\x1b[0m\x1b[90m\nf\x1b[0m\n");
}

TEST(Formats, RecordsThatAreNotObjectsFail) {
    struct Case {
        std::string_view record, want;
    } cases[] = {
        {"", "cannot decode event: unexpected end of JSON input"},
        {"{\"a\":", "cannot decode event: unexpected end of JSON input"},
        {"x", "cannot decode event: invalid character 'x' looking for beginning of value"},
        {"{\"a\" 1}", "cannot decode event: invalid character '1' after object key"},
        {"{\"a\":1 x", "cannot decode event: invalid character 'x' after object key:value pair"},
        {"{} {}", "cannot decode event: invalid character '{' after top-level value"},
        {"[1]", "cannot decode event: json: cannot unmarshal array into Go value of type map[string]interface {}"},
    };
    for (const auto& c : cases) {
        for (auto* make : {+[](std::shared_ptr<ByteSink> s) { return NewConsoleSink(s, false); },
                           +[](std::shared_ptr<ByteSink> s) { return NewGELFSink(s, "h"); }}) {
            auto cap = std::make_shared<Capture>();
            auto r = make(cap)->Write(c.record);
            ASSERT_FALSE(r) << c.record;
            EXPECT_EQ(r.error().Text(), c.want);
            EXPECT_EQ(cap->calls, 0);
        }
    }
}

std::string GELF(std::string_view record, std::string host = "box") {
    auto c = std::make_shared<Capture>();
    auto r = NewGELFSink(c, std::move(host))->Write(record);
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    return c->out;
}

TEST(GELF, Message) {
    EXPECT_EQ(
        GELF(R"({"log_level":"error","level":3,"error":"e","log_timestamp":"2024-05-03T14:22:01.5+02:00","msg":"m"})"
             "\n"),
        R"({"_error":"e","_log_level":"error","host":"box","level":3,"short_message":"m","timestamp":1714738921.5,"version":"1.1"})");
    // Own host kept; no message gives null; an unreadable time leaves "timestamp" out; extras get "_".
    EXPECT_EQ(
        GELF(R"({"log_level":"info","level":1,"host":"web1","eventID":"<e>","log_timestamp":"soon"})"),
        R"({"_eventID":"\u003ce\u003e","_log_level":"info","host":"web1","level":1,"short_message":null,"version":"1.1"})");
    EXPECT_EQ(GELF(R"({"host":null,"log_timestamp":"1970-01-01T00:00:01Z","n":1.50})"),
              R"({"_n":1.50,"host":"box","level":null,"short_message":null,"timestamp":1,"version":"1.1"})");
}

}  // namespace
}  // namespace lib::log::internal
