#include "lib/zvbase/zibrel/zibrel.h"

#include <gtest/gtest.h>

namespace lib::zvbase::zibrel {
namespace {

namespace errors = lib::log::errors;

TEST(SplitReceivers, Table) {
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    for (const Case& c : {Case{"a@x.example; b@x.example,, ", {"a@x.example", "b@x.example"}}, Case{" ,; ;,", {}},
                          Case{"", {}}, Case{"one", {"one"}}, Case{"\ta@x.example\n;b", {"a@x.example", "b"}}}) {
        EXPECT_EQ(splitReceivers(c.text), c.want) << c.text;
    }
}

TEST(CheckValid, OrderOfTests) {
    const Email good{
        .Sender = "office@club.example", .Receiver = "a@x.example;b@x.example", .Subject = "S", .Text = "T"};
    struct Case {
        std::string name;
        void (*change)(Email&);
        std::string error;  // "" valid
    };
    const Case cases[] = {
        {"valid", [](Email&) {}, ""},
        {"no receiver",
         [](Email& e) {
             e.Receiver.clear();
             e.Subject.clear();
         },
         "no email given"},
        {"second receiver bad", [](Email& e) { e.Receiver = "a@x.example; nope"; }, "receiver invalid"},
        {"separators only pass", [](Email& e) { e.Receiver = " ,; "; }, ""},
        {"blank subject passes", [](Email& e) { e.Subject = " "; }, ""},
        {"no subject",
         [](Email& e) {
             e.Subject.clear();
             e.Text.clear();
         },
         "no subject given"},
        {"no text",
         [](Email& e) {
             e.Text.clear();
             e.Sender.clear();
         },
         "no text given"},
        {"no sender before cc",
         [](Email& e) {
             e.Sender.clear();
             e.CC = "bad";
         },
         "no sender given"},
        {"sender taken whole", [](Email& e) { e.Sender = "a@x.example;b@x.example"; }, "sender email invalid"},
        {"cc",
         [](Email& e) {
             e.CC = "c@x.example, bad";
             e.BCC = "bad";
         },
         "cc invalid"},
        {"bcc", [](Email& e) { e.BCC = "bad"; }, "bcc invalid"},
        {"smtp port", [](Email& e) { e.SMTPServer = "smtp.x.example"; }, "SMTP Port invalid"},
        {"smtp port negative",
         [](Email& e) {
             e.SMTPServer = "smtp.x.example";
             e.SMTPPort = -1;
         },
         "SMTP Port invalid"},
        {"smtp with port",
         [](Email& e) {
             e.SMTPServer = "smtp.x.example";
             e.SMTPPort = 587;
         },
         ""},
        {"no server, any port", [](Email& e) { e.SMTPPort = -3; }, ""},
    };
    for (const Case& c : cases) {
        Email e = good;
        c.change(e);
        const Email before = e;
        Error err = e.CheckValid();
        if (c.error.empty()) {
            EXPECT_FALSE(err) << c.name << ": " << err.Text();
        } else {
            EXPECT_EQ(err.Text(), c.error) << c.name;
            EXPECT_EQ(errors::No(err), 400) << c.name;
        }
        EXPECT_EQ(e.Receiver, before.Receiver);  // untouched
    }
    EXPECT_EQ(good.ReceiverArray(), (std::vector<std::string>{"a@x.example", "b@x.example"}));
    EXPECT_TRUE(good.CCArray().empty());
}

}  // namespace
}  // namespace lib::zvbase::zibrel
