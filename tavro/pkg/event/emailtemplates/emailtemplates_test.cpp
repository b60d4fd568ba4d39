#include "tavro/pkg/event/emailtemplates/emailtemplates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/testserver/testserver.h"
#include "tavro/pkg/event/emailtemplates/internal/urlref.h"
#include "tavro/pkg/event/eventtest/eventtest.h"

namespace tavro::event::emailtemplates {
namespace {

namespace et = eventmodel::emailtemplate;
namespace variant = eventmodel::variant;

using errors::ErrorOf;

struct Fixture {
    eventtest::Event ev;
    Command c{ev.Client(), "17", nullptr, nullptr, nullptr};

    // The last data request.
    eventtest::Request asked() const {
        eventtest::Request last;
        for (const auto& r : ev.Log()) {
            if (r.Path == "data/list") last = r;
        }
        return last;
    }
    std::vector<Preview> run(const EmailTemplate& t, std::string rows, bool compact = false, std::int64_t limit = 0) {
        ev.AnswerData("data/list", "", {.Code = 1, .Body = std::move(rows)});
        auto out = c.CreatePreviews(t, "[Contest]=1", limit, compact);
        EXPECT_TRUE(out) << out.error().Text();
        return out ? *out : std::vector<Preview>{};
    }
};

std::vector<std::string> errorsOf(const Preview& p) { return p.Errors.value_or(std::vector<std::string>{}); }

TEST(Expressions, Recognised) {
    const struct {
        std::string_view text;
        bool expr;
    } cases[] = {
        {"", false},       {"#plain", true},     {"Hello [Firstname]", true}, {"only [", false},
        {"only ]", false}, {"]reversed[", true}, {"a@example.org", false},    {"x#", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isExpression(c.text), c.expr) << c.text;
}

TEST(Expressions, MultiLanguageTexts) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"{Hallo|Hello}", R"x(Eval(Text("{Hallo|Hello}";[Language])))x"},
        {R"x({Sag "Hi"|Say "Hi"})x", R"x(Eval(Text("{Sag ""Hi""|Say ""Hi""}";[Language])))x"},
        {"{no bar}", "{no bar}"},
        {"a|b", "a|b"},
        {"{a|b", "{a|b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(convertMultiLangExpr(c.in), c.out) << c.in;
}

TEST(URLReference, Parses) {
    const struct {
        std::string_view url;
        bool ok;
    } cases[] = {
        {"https://example.org/api?bib=7&x=a b", true},
        {"", true},
        {"/relative/path", true},
        {"mailto:a@example.org", true},
        {"http://[::1]:8080/x", true},
        {"http://host:80a/", false},
        {"http://ho st/", false},
        {"https://example.org/%zz", false},
        {"https://example.org/a#%4", false},
        {":nothing", false},
        {"a b:c/d", false},
        {"https://example.org/\r\nX: y", false},
    };
    for (const auto& c : cases) EXPECT_EQ(internal::IsURLReference(c.url), c.ok) << c.url;
}

TEST(Templates, NamedObjects) {
    Fixture f;
    auto t = f.c.New("Welcome");
    ASSERT_TRUE(t) << t.error().Text();
    const auto stored = f.ev.Setting("EmailTemplate_Welcome");
    ASSERT_TRUE(stored);
    const std::string json = variant::ToString(*stored);
    EXPECT_NE(json.find(R"("Attachments":[],"HTTPHeaders":null)"), std::string::npos) << json;
    EXPECT_EQ(ErrorOf(f.c.New("WELCOME")).Text(), "email template WELCOME already existing");
    EXPECT_EQ(ErrorOf(f.c.Get("Missing")).Text(), "email template Missing not found");
    EXPECT_EQ(ErrorOf(f.c.Get("")).Text(), "no name given");

    f.ev.SetSetting("EmailTemplate_Broken", variant::RString("{\"Name\":"));
    auto broken = f.c.Get("Broken");
    EXPECT_EQ(ErrorOf(broken).Text(), "error parsing email template from json");
    EXPECT_EQ(errors::No(ErrorOf(broken)), 400);

    t->Subject = "Hi";
    ASSERT_FALSE(f.c.Save(*t));
    ASSERT_FALSE(f.c.Rename("Welcome", "Hello"));
    auto back = f.c.Get("Hello");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Name, "Hello");
    EXPECT_EQ(back->Subject, "Hi");
    EXPECT_FALSE(f.ev.Setting("EmailTemplate_Welcome"));
}

TEST(Previews, PerRecordEmail) {
    Fixture f;
    EmailTemplate t;
    t.Subject = "{Hallo|Hello}";
    t.Text = "Dear [Firstname]";
    t.Sender = "[Sender]";      // expression: value used from two bytes on
    t.SenderName = "#[Short]";  // one byte: the template text stays
    t.ReplyTo = "office@example.org";
    t.HTML = true;
    auto ps = f.run(t, R"([[7,101,"en","a@example.org","Hello","Dear Anna","s@example.org","x"],)"
                       R"([8,102,"de","","Hallo","","","ab"],)"
                       R"([9,103,"de","not an address","","Hi","",""]])");
    auto q = f.asked();
    EXPECT_EQ(q.Query.at("fields"),
              R"x(["Bib","ID","Language","Email","Eval(Text(\"{Hallo|Hello}\";[Language]))","Dear [Firstname]",)x"
              R"("[Sender]","#[Short]"])");
    EXPECT_EQ(q.Query.at("sort"), R"(["Bib"])");
    EXPECT_EQ(q.Query.at("filter"), "[Contest]=1");
    ASSERT_EQ(ps.size(), 3u);

    EXPECT_EQ(*ps[0].Bibs, std::vector<std::int64_t>{7});
    EXPECT_EQ(*ps[0].PIDs, std::vector<std::int64_t>{101});
    EXPECT_EQ(ps[0].Email, "a@example.org");
    EXPECT_EQ(ps[0].Subject, "Hello");
    EXPECT_EQ(ps[0].Text, "Dear Anna");
    EXPECT_EQ(ps[0].Sender, "s@example.org");
    EXPECT_EQ(ps[0].SenderName, "#[Short]");
    EXPECT_EQ(ps[0].ReplyTo, "office@example.org");
    EXPECT_TRUE(ps[0].HTML);
    EXPECT_TRUE(errorsOf(ps[0]).empty());

    EXPECT_EQ(ps[1].Sender, "[Sender]") << "an empty value keeps the template text";
    EXPECT_EQ(ps[1].SenderName, "ab");
    EXPECT_EQ(errorsOf(ps[1]), (std::vector<std::string>{"no email given", "no text given"}));
    EXPECT_EQ(errorsOf(ps[2]), (std::vector<std::string>{"email invalid", "no subject given"}));

    // Compact: five fields, no text, no senders, no text check.
    t.ReceiverField = "Email2";
    ps = f.run(t, R"([[7,101,"en","a@example.org","Hello"]])", true, 50);
    q = f.asked();
    EXPECT_EQ(q.Query.at("fields"), R"x(["Bib","ID","Language","Email2","Eval(Text(\"{Hallo|Hello}\";[Language]))"])x");
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].Text, "");
    EXPECT_EQ(ps[0].Sender, "");
    EXPECT_EQ(ps[0].ReplyTo, "");
    EXPECT_TRUE(errorsOf(ps[0]).empty());
    EXPECT_EQ(eventmodel::record::ToJSON(ps[0]),
              R"({"Type":0,"Bibs":[7],"PIDs":[101],"Email":"a@example.org","Subject":"Hello","HTML":true})");
}

TEST(Previews, GroupedEmail) {
    Fixture f;
    EmailTemplate t;
    t.Type = et::Type::kEmailPerReceiver;
    t.Subject = "Your entries";
    t.Text = "[Bib]";
    t.Header = "Hello";
    t.Footer = "Bye";
    // Rows: Bib, ID, Language, group, receiver, subject, text, header, footer.
    auto ps = f.run(t, R"([[1,11,"en","a@x.org","a@x.org","S1","T1","H","F"],)"
                       R"([2,12,"en","A@X.org","A@X.org","S2","T2","H2","F2"],)"
                       R"([3,13,"en","b@x.org","b@x.org","S3","T3","H3","F3"],)"
                       R"([4,14,"en","a@x.org","a@x.org","S4","T4","H4","F4"]])");
    auto q = f.asked();
    EXPECT_EQ(q.Query.at("fields"), R"(["Bib","ID","Language","Email","Email","Your entries","[Bib]","Hello","Bye"])");
    EXPECT_EQ(q.Query.at("sort"), R"(["Email","Bib"])");
    ASSERT_EQ(ps.size(), 3u) << "only neighbours group, without regard to case";
    EXPECT_EQ(*ps[0].Bibs, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(*ps[0].PIDs, (std::vector<std::int64_t>{11, 12}));
    EXPECT_EQ(ps[0].Email, "a@x.org; A@X.org");
    EXPECT_EQ(ps[0].Subject, "S2") << "the closing row's values";
    EXPECT_EQ(ps[0].Text, "H2\r\nT1\r\nT2\r\nF2");
    EXPECT_EQ(*ps[1].Bibs, std::vector<std::int64_t>{3});
    EXPECT_EQ(ps[1].Text, "H3\r\nT3\r\nF3");
    EXPECT_EQ(*ps[2].Bibs, std::vector<std::int64_t>{4});
    for (const auto& p : ps) EXPECT_TRUE(errorsOf(p).empty()) << p.Email;

    // Group registrations: one address listed once, different ones joined; a group without any.
    t.Type = et::Type::kEmailPerGroup;
    t.Sender = "[GroupMail]";
    ps = f.run(t, R"([[1,11,"en",5,"a@x.org","S","T1","H","F","g@x.org"],)"
                  R"([2,12,"en",5,"a@x.org","S","T2","H","F","g@x.org"],)"
                  R"([3,13,"en",5,"b@x.org","S","T3","H","F","g@x.org"],)"
                  R"([4,14,"en",6,"","S","T4","H","F",""]])");
    q = f.asked();
    EXPECT_EQ(q.Query.at("fields"),
              R"(["Bib","ID","Language","GroupID","Email","Your entries","[Bib]","Hello","Bye","[GroupMail]"])");
    EXPECT_EQ(q.Query.at("sort"), R"(["GroupID","GroupRegPos","Bib"])");
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[0].Email, "a@x.org; b@x.org");
    EXPECT_EQ(ps[0].Sender, "g@x.org");
    EXPECT_EQ(ps[1].Sender, "[GroupMail]");
    EXPECT_EQ(errorsOf(ps[1]), std::vector<std::string>{"no email given"});

    // Type 1 by "GroupID" sorts by the position in the group too; compact asks six fields.
    t.Type = et::Type::kEmailPerReceiver;
    t.ReceiverField = "GroupID";
    ps = f.run(t, R"([[1,11,"en",5,5,"S"]])", true);
    q = f.asked();
    EXPECT_EQ(q.Query.at("fields"), R"(["Bib","ID","Language","GroupID","GroupID","Your entries"])");
    EXPECT_EQ(q.Query.at("sort"), R"(["GroupID","GroupRegPos","Bib"])");
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].Text, "");
    EXPECT_EQ(errorsOf(ps[0]), std::vector<std::string>{"email invalid"});
}

TEST(Previews, SMS) {
    Fixture f;
    EmailTemplate t;
    t.Type = et::Type::kSMS;
    t.SenderName = "CityRun";
    t.Text = "{Start [Bib]|Bib [Bib]}";
    auto ps = f.run(t, R"([[7,101,"+491701","Bib 7"],[8,102,"",""]])");
    auto q = f.asked();
    EXPECT_EQ(q.Query.at("fields"),
              R"x(["Bib","ID","CellPhone","Eval(Text(\"{Start [Bib]|Bib [Bib]}\";[Language]))"])x");
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[0].Sender, "CityRun");
    EXPECT_EQ(ps[0].CellPhone, "+491701");
    EXPECT_EQ(ps[0].Text, "Bib 7");
    EXPECT_TRUE(errorsOf(ps[0]).empty());
    EXPECT_EQ(errorsOf(ps[1]), (std::vector<std::string>{"no text given", "no cellphone given"}));
}

TEST(Previews, WebService) {
    Fixture f;
    EmailTemplate t;
    t.Type = et::Type::kWebService;
    t.Method = "POST";
    t.Subject = "https://example.org/api?bib=[Bib]";
    t.Text = "{\"bib\":[Bib]}";
    t.HTTPHeaders = std::vector<et::HTTPHeader>{{"Authorization", "Bearer [Token]"}, {"X-Fixed", "1"}};
    auto ps = f.run(t, R"([[7,101,"https://example.org/api?bib=7","{\"bib\":7}","Bearer abc"],)"
                       R"([8,102,"http://ho st/","{}",""]])");
    auto q = f.asked();
    EXPECT_EQ(q.Query.at("fields"),
              R"(["Bib","ID","https://example.org/api?bib=[Bib]","{\"bib\":[Bib]}","Bearer [Token]"])");
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[0].URL, "https://example.org/api?bib=7");
    EXPECT_EQ(ps[0].Text, "{\"bib\":7}");
    EXPECT_EQ(ps[0].Method, "POST");
    ASSERT_TRUE(ps[0].HTTPHeaders);
    EXPECT_EQ((*ps[0].HTTPHeaders)[0].Value, "Bearer abc");
    EXPECT_EQ((*ps[0].HTTPHeaders)[1].Value, "1");
    EXPECT_TRUE(errorsOf(ps[0]).empty());
    EXPECT_EQ((*ps[1].HTTPHeaders)[0].Value, "") << "an expression's empty value stays empty";
    EXPECT_EQ(errorsOf(ps[1]), std::vector<std::string>{"URL invalid"});

    // "post" is no POST: a GET without body; an empty URL is no error here.
    t.Method = "post";
    t.HTTPHeaders.reset();
    ps = f.run(t, R"([[7,101,""]])");
    EXPECT_EQ(f.asked().Query.at("fields"), R"(["Bib","ID","https://example.org/api?bib=[Bib]"])");
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].Method, "GET");
    EXPECT_EQ(ps[0].Text, "");
    EXPECT_TRUE(errorsOf(ps[0]).empty());
}

std::vector<std::string> attached(const Preview& p) {
    std::vector<std::string> out;
    for (const auto& a : p.Attachments.value_or(std::vector<et::PreviewAttachment>{})) {
        out.push_back(std::to_string(static_cast<int>(a.Type)) + " " + a.Name + " " + a.Label + " " +
                      std::to_string(a.Bib) + "/" + std::to_string(a.PID));
    }
    return out;
}

TEST(Attachments, PerRecordFieldsLabelsAndInvoices) {
    Fixture f;
    EmailTemplate t;
    t.Subject = "S";
    t.Text = "T";
    t.Sender = "[Mail]";
    t.Attachments = std::vector<et::Attachment>{
        {.Type = et::AttachmentType::kCertificate, .Name = "Diploma", .Filter = "[Finished]"},
        {.Type = et::AttachmentType::kURL, .Name = "https://example.org/[Bib].pdf"},
        {.Type = et::AttachmentType::kFile, .Name = "map.png", .Label = "{de:Karte.png|en:Map.png}"},
        {.Type = et::AttachmentType::kInvoices},
        {.Type = et::AttachmentType::kInvoices, .Label = "[Bib]-inv.pdf"},
    };
    f.ev.AnswerData("invoices/get", "",
                    {.Code = 1,
                     .Body = R"([{"ID":5,"Number":"R-5","PID":101,"Sum":"1"},)"
                             R"({"ID":9,"Number":"R-9","PID":101,"Sum":"1"}])"});
    // Bib, ID, Language, Email, Subject, Text, [Mail], [Finished], URL, [Bib]-inv.pdf
    auto ps = f.run(t, R"([[7,101,"de","a@x.org","S","T","m@x.org",true,"https://example.org/7.pdf","7-inv.pdf"],)"
                       R"([8,102,"en","b@x.org","S","T","m@x.org",false,"https://example.org/8.pdf","8-inv.pdf"]])");
    EXPECT_EQ(f.asked().Query.at("fields"),
              R"(["Bib","ID","Language","Email","S","T","[Mail]","[Finished]","https://example.org/[Bib].pdf",)"
              R"("[Bib]-inv.pdf"])");
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(attached(ps[0]), (std::vector<std::string>{
                                   "1 Diploma Diploma.pdf 7/101",
                                   "2 https://example.org/7.pdf Attachment1.dat 7/101",
                                   "0 map.png Karte.png 7/101",
                                   "3 5 R-5.pdf 7/101",
                                   "3 9 R-9.pdf 7/101",
                                   "3 5 7-inv.pdf 7/101",
                                   "3 9 7-inv.pdf 7/101",
                               }));
    EXPECT_EQ(attached(ps[1]), (std::vector<std::string>{
                                   "2 https://example.org/8.pdf Attachment1.dat 8/102",
                                   "0 map.png Map.png 8/102",
                               }));
    EXPECT_EQ(f.ev.Count("invoices/get"), 1) << "one lookup per run";
    eventtest::Request lookup;
    for (const auto& r : f.ev.Log()) {
        if (r.Path == "invoices/get") lookup = r;
    }
    EXPECT_NE(lookup.Body.find(R"("PID":[101,102])"), std::string::npos) << lookup.Body;
    EXPECT_NE(lookup.Body.find(R"("Sent":[false])"), std::string::npos) << lookup.Body;

    // Compact runs ask no attachment fields and attach nothing.
    ps = f.run(t, R"([[7,101,"de","a@x.org","S"]])", true);
    EXPECT_EQ(f.asked().Query.at("fields"), R"(["Bib","ID","Language","Email","S"])");
    EXPECT_TRUE(attached(ps[0]).empty());

    // A failed lookup fails the run.
    f.ev.AnswerData("invoices/get", "", {.Code = -500, .Body = R"({"error":"down"})"});
    f.ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([[7,101,"de","a@x.org","S","T","m",true,"u","l"]])"});
    EXPECT_FALSE(f.c.CreatePreviews(t, "", 0, false));
}

TEST(Attachments, SendForInGroups) {
    const struct {
        et::AttachmentSendForType sendFor;
        std::vector<std::string> want;  // of the one group of three records; the filter holds on 2 and 3
    } cases[] = {
        {et::AttachmentSendForType::kLastRecord, {"1 D D.pdf 3/13"}},
        {et::AttachmentSendForType::kFirstRecord, {}},
        {et::AttachmentSendForType::kEveryRecord, {"1 D D.pdf 2/12", "1 D D.pdf 3/13"}},
        {et::AttachmentSendForType::kFirstMatching, {"1 D D.pdf 2/12"}},
        {static_cast<et::AttachmentSendForType>(7), {"1 D D.pdf 2/12", "1 D D.pdf 3/13"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        EmailTemplate t;
        t.Type = et::Type::kEmailPerGroup;
        t.Subject = "S";
        t.Attachments = std::vector<et::Attachment>{
            {.Type = et::AttachmentType::kCertificate, .Name = "D", .Filter = "[F]", .SendFor = c.sendFor}};
        // Bib, ID, Language, GroupID, Email, Subject, Text, Header, Footer, [F]; then a second group.
        auto ps = f.run(t, R"([[1,11,"en",5,"a@x.org","S","T","H","F",false],)"
                           R"([2,12,"en",5,"a@x.org","S","T","H","F",true],)"
                           R"([3,13,"en",5,"a@x.org","S","T","H","F",true],)"
                           R"([4,14,"en",6,"b@x.org","S","T","H","F",true]])");
        ASSERT_EQ(ps.size(), 2u);
        EXPECT_EQ(attached(ps[0]), c.want) << static_cast<int>(c.sendFor);
        EXPECT_EQ(attached(ps[1]), std::vector<std::string>{"1 D D.pdf 4/14"})
            << "marks and records start afresh in the next group, " << static_cast<int>(c.sendFor);
    }
}

// Only the stand-in may be fetched; the real check refuses loopback addresses.
Options allowOnly(const lib::helpers::testserver::LoopbackHTTPServer& server) {
    Options o;
    const std::string allowed = server.URL("");
    o.download.check = [allowed](std::string_view url) -> errors::Result<std::string> {
        if (url.starts_with(allowed)) return std::string("127.0.0.1");
        return std::unexpected(errors::New("not a public address"));
    };
    o.download.guard = [](CURL*) {};
    o.download.maxBytes = 100;
    return o;
}

std::string contentOf(const lib::zvbase::zibrel::EmailAttachment& a) {
    return a.Content ? std::string(a.Content->begin(), a.Content->end()) : std::string();
}

TEST(Attachments, Loading) {
    namespace ts = lib::helpers::testserver;
    std::vector<std::string> targets;
    std::mutex mu;
    ts::LoopbackHTTPServer server([&](const ts::Request& r) {
        std::lock_guard l(mu);
        targets.push_back(r.target);
        if (r.target.starts_with("/missing")) return ts::Response(404, "text/plain", "gone");
        if (r.target.starts_with("/big")) return ts::Response(200, "text/plain", std::string(500, 'x'));
        if (r.target.starts_with("/moved"))
            return ts::Response(302, "text/plain", "", "Location: http://169.254.169.254/\r\n");
        return ts::Response(200, "application/pdf", "PDF of " + r.target);
    });
    eventtest::Event ev;
    Command c{ev.Client(), "17", nullptr, nullptr, nullptr, allowOnly(server)};
    auto preview = [](std::vector<et::PreviewAttachment> as) {
        Preview p;
        p.Attachments = std::move(as);
        return p;
    };

    auto got = c.LoadAttachments(preview({{et::AttachmentType::kURL, server.URL("/a b.pdf"), "", 7, 101},
                                          {et::AttachmentType::kURL, server.URL("/c"), "Results.pdf", 7, 101},
                                          {static_cast<et::AttachmentType>(8), "x", "x.dat", 7, 101}}),
                                 nullptr);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->files.size(), 3u);
    EXPECT_EQ(got->files[0].Name, "attachment0");
    EXPECT_EQ(contentOf(got->files[0]), "PDF of /a%20b.pdf");
    EXPECT_EQ(got->files[1].Name, "Results.pdf");
    EXPECT_EQ(got->files[2].Name, "x.dat") << "an unknown kind: the label, no content";
    EXPECT_FALSE(got->files[2].Content);
    EXPECT_TRUE(got->invoices.empty());

    const struct {
        std::string name, want;
    } failures[] = {
        {server.URL("/missing"), "error loading attachment " + server.URL("/missing")},
        {server.URL("/big"), "larger than 100 bytes"},
        {server.URL("/moved"), "refused"},
        {"http://10.0.0.1/x", "not a public address"},
    };
    for (const auto& f : failures) {
        auto r = c.LoadAttachments(preview({{et::AttachmentType::kURL, f.name, "", 7, 101}}), nullptr);
        ASSERT_FALSE(r) << f.name;
        EXPECT_NE(r.error().Text().find(f.want), std::string::npos) << r.error().Text();
        EXPECT_NE(r.error().Text().find("error loading attachment"), std::string::npos) << r.error().Text();
    }
    {
        std::lock_guard l(mu);
        EXPECT_EQ(std::count(targets.begin(), targets.end(), "/"), 0) << "the redirect was not followed";
    }

    // Without the features the other kinds fail by name.
    auto r = c.LoadAttachments(preview({{et::AttachmentType::kCertificate, "Diploma", "", 7, 101}}), nullptr);
    EXPECT_EQ(ErrorOf(r).Text().rfind("error loading attachment Diploma", 0), 0u) << ErrorOf(r).Text();

    ev.AnswerData("invoices/sent", "", {.Code = 0, .Body = ""});
    EXPECT_FALSE(c.MarkSent({5, 9}));
    EXPECT_FALSE(c.MarkSent({}));
    ASSERT_EQ(ev.Count("invoices/sent"), 1) << "nothing to mark asks nothing";
}

TEST(Previews, Failures) {
    Fixture f;
    EmailTemplate t;
    t.Type = static_cast<et::Type>(9);
    EXPECT_EQ(ErrorOf(f.c.CreatePreviews(t, "", 0, false)).Text(), "template type unknown");
    EXPECT_EQ(f.ev.Count("data/list"), 0);

    t.Type = et::Type::kEmail;
    f.ev.AnswerData("data/list", "", {.Code = -500, .Body = R"({"error":"filter invalid"})"});
    auto r = f.c.CreatePreviews(t, "[", 0, false);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("filter invalid"), std::string::npos) << r.error().Text();
}

}  // namespace
}  // namespace tavro::event::emailtemplates
