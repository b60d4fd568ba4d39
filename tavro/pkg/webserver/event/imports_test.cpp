#include "tavro/pkg/webserver/event/imports.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/excel/excel.h"
#include "lib/utf8/utf8.h"
#include "tavro/pkg/webserver/event/transfer_test.h"

namespace tavro::webserver::event {
namespace {

namespace variant = eventmodel::variant;
namespace errors = lib::log::errors;
using nlohmann::json;

const std::map<std::string, std::string> kGerman = {{"de", "GEN_FIELDS_LASTNAME\tNachname\nGEN_FIELDS_CITY\tOrt"}};

std::string xlsx(const Table& rows) {
    auto w = lib::excel::ExcelWriter::New();
    if (!w) throw std::runtime_error(w.error().Text());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            w->SetValue(int(c + 1), int(r + 1), variant::RString(rows[r][c]));
    }
    auto bytes = w->Bytes();
    if (!bytes) throw std::runtime_error(bytes.error().Text());
    return *bytes;
}

// The text as UTF-16 with its byte-order mark (none when mark is false), as a spreadsheet program saves
// "Unicode text".
std::string utf16(std::string_view utf8, bool bigEndian, bool mark = true) {
    std::u32string runes;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto r = lib::utf8::Decode(utf8, i);
        runes.push_back(r.cp);
        i += r.size;
    }
    std::string be;
    for (char32_t cp : runes) lib::utf8::AppendUTF16BE(be, cp);
    if (!bigEndian) {
        for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    }
    if (!mark) return be;
    return (bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) + be;
}

std::string testdata(const std::string& name) {
    std::ifstream in("testdata/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Table parsed(const lib::zvweb::testcurl::Reply& r) {
    auto j = json::parse(r.body, nullptr, false);
    if (!j.is_array()) return {{"not rows: " + r.body}};
    return j.get<Table>();
}

TEST(ParseFile, SniffsXlsxXlsThenCsvWithItsEncodingAndSeparator) {
    Transfer t;
    std::string tie;
    for (int i = 0; i < 10; ++i) tie += "k;,v\n";
    Table semicolon(10, {"k", ",v"});
    semicolon.push_back({";", "x"});
    struct Case {
        const char* what;
        std::string body;
        std::string query;
        Table want;
    } cases[] = {
        {"XLSX keeps short rows short",
         xlsx({{"Bib", "Name", "City"}, {"1", "Ann"}}),
         "",
         {{"Bib", "Name", "City"}, {"1", "Ann"}}},
        {"XLS",
         testdata("rows.xls"),
         "",
         {{"Name", "Bib", "Time", "Score"}, {"Anna Müller", "1", "", ""}, {"Ben", "2", "12.25", "7"}}},
        // Ten semicolons and ten commas: the comma; one semicolon more: the semicolon.
        {"a tie of separators gives the comma", tie, "", Table(10, {"k;", "v"})},
        {"one semicolon more", tie + "\";\";x", "", semicolon},
        {"tabs", "a\tb\r\n1\t 2 \r\n", "", {{"a", "b"}, {"1", " 2 "}}},
        {"UTF-8 after the byte-order mark", "\xEF\xBB\xBFName\nM\xC3\xBCller\n", "", {{"Name"}, {"Müller"}}},
        {"Windows-1252 without the flag", "Name\nM\xFCller \x80\n", "", {{"Name"}, {"Müller €"}}},
        {"a lone E4 is Windows-1252", "Name\nM\xE4rz\n", "", {{"Name"}, {"März"}}},
        {"UTF-8 without mark or flag", "Name\nJ\xC3\xBCrgen M\xC3\xBCller\n", "", {{"Name"}, {"Jürgen Müller"}}},
        {"UTF-8 with the flag", "Name\nM\xC3\xBCller\n", "?utf8=true", {{"Name"}, {"Müller"}}},
        {"a byte Windows-1252 lacks: used as it is", "Name\n\xC3\x81vila\n", "", {{"Name"}, {"Ávila"}}},
        {"UTF-16 little-endian with its mark, tabs, a surrogate pair",
         utf16("Bib\tLastname\tFirstname\r\n1\t山田\tさくら\r\n2\tMüller\t𠮷子\r\n", false),
         "",
         {{"Bib", "Lastname", "Firstname"}, {"1", "山田", "さくら"}, {"2", "Müller", "𠮷子"}}},
        {"UTF-16 big-endian with its mark", utf16("Name\nΠαπαδόπουλος\n", true), "", {{"Name"}, {"Παπαδόπουλος"}}},
    };
    for (const auto& c : cases) {
        const auto r = t.served->Post("/_ev1/api/part/parseFile" + c.query, c.body);
        EXPECT_EQ(r.status, 200) << c.what << ": " << r.body;
        EXPECT_EQ(parsed(r), c.want) << c.what;
    }
}

TEST(ParseFile, BytesOfNoEncodingStillAnswerRows) {
    Transfer t;
    const auto r = t.served->Post("/_ev1/api/part/parseFile", "Name\n\x81x\xE4\n");
    EXPECT_EQ(r.status, 200) << r.body;
    const auto rows = parsed(r);
    ASSERT_EQ(rows.size(), 2u) << r.body;
    EXPECT_EQ(rows[0], std::vector<std::string>{"Name"});
}

TEST(ParseFile, Refusals) {
    Transfer t;
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {"", "no file given"},
        {"a,b\n1,2\n3\n", "could not parse file: record on line 3: wrong number of fields"},
        {"a,b\n1,x\"y\n", "could not parse file: parse error on line 2, column 4: bare \" in non-quoted field"},
        {utf16("Bib\tName\n1\tAnn\n", false, false), std::string(kUTF16WithoutMark)},
        {utf16("Bib\tName\n1\tAnn\n", false).substr(0, 9), "could not parse file: its UTF-16 text is cut or damaged"},
    };
    for (const auto& c : cases) {
        const auto r = t.served->Post("/_ev1/api/part/parseFile", c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), c.message) << r.body;
    }
}

// An event with a result filled from detections, one computed result and one custom field.
void answerEvent(eventtest::Events& ev) {
    ev.server.Answer("results/get",
                     {.Code = 1, .Body = R"([{"ID":1,"Name":"Finish"},{"ID":2,"Name":"Net","Formula":"[T1]-[T0]"}])"});
    ev.server.Answer("fields/get", {.Code = 1, .Body = R"([{"ID":3,"Name":"Shirt","AltName":"TShirt"}])"});
    ev.server.Answer(
        "part/import",
        {.Code = 1,
         .Body = R"({"Added":2,"Updated":1,"PIDs":[4,5,6],"Warnings":[{"Row":2,"Message":"from the event server"}]})"});
    ev.server.Answer("fields/save", {.Code = 1, .Body = "[9]"});
}

// The requests of the path, in order.
std::vector<lib::qelbase::qelclient::clienttest::Recorded> sent(eventtest::Events& ev, std::string_view path) {
    std::vector<lib::qelbase::qelclient::clienttest::Recorded> out;
    for (auto& r : ev.server.Requests()) {
        if (r.Text().starts_with(path)) out.push_back(r);
    }
    return out;
}

TEST(Import, HeadsMappedRowsTrimmedAndPaddedOptionsPassed) {
    Transfer t(kGerman);
    answerEvent(t.ev);
    // Heads: as listed (kept as written), translated (the listed name), a result filled from
    // detections and its time column, a computed result's name, a custom field's other name, an
    // empty head, an unknown head left alone (column handling 1).
    const std::string csv =
        "bib; Nachname ;Finish;DecimalTime1;Net;tshirt;;Other\r\n"
        " 7 ;Meyer;1:00:00;3600;;L;x;y;cut\r\n"
        "8;Ott\r\n";
    const auto r = t.served->Post(
        "/_ev1/api/part/import?addParticipants=1&identityColumns=1&identityColums=2&colHandling=1&lang=de", csv);
    // The short row makes the CSV invalid: the file is refused before anything is sent.
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_TRUE(sent(t.ev, "part/import").empty());

    // The same rows as a workbook are accepted, short rows filled and long rows cut.
    const auto ok = t.served->Post(
        "/_ev1/api/part/import?addParticipants=1&identityColumns=1&identityColums=2&colHandling=1&lang=de",
        xlsx({{"bib", " Nachname ", "Finish", "DecimalTime1", "Net", "tshirt", "", "Other"},
              {" 7 ", "Meyer", "1:00:00", "3600", "", "L", "x", "y", "cut"},
              {"8", "Ott"}}));
    EXPECT_EQ(ok.status, 200) << ok.body;
    // The values left out here are named beside the event server's warnings, in the order of the rows.
    EXPECT_EQ(json::parse(ok.body, nullptr, false), json::parse(R"({"Added":2,"Updated":1,"PIDs":[4,5,6],"Warnings":[
        {"Row":1,"Message":"column 7 has no head: its values were not imported"},
        {"Row":2,"Message":"1 value beyond the last column not imported"},
        {"Row":2,"Message":"from the event server"}]})"));
    const auto imports = sent(t.ev, "part/import");
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].Text(), "part/import?addParticipants=1&identityCols=3&updateParticipants=0");
    EXPECT_EQ(json::parse(imports[0].Body, nullptr, false),
              json(Table{{"bib", "Lastname", "TimeText1", "DecimalTime1", "TimeText2", "tshirt", "", "Other"},
                         {"7", "Meyer", "1:00:00", "3600", "", "L", "x", "y"},
                         {"8", "Ott", "", "", "", "", "", ""}}));
    EXPECT_EQ(sent(t.ev, "results/get").size(), 1u) << "the event's heads are read once per request";
}

// A CSV file's warnings name the lines its rows begin on, past empty lines and quoted line breaks.
TEST(Import, WarningsOfACSVFileNameItsLines) {
    Transfer t;
    answerEvent(t.ev);
    t.ev.server.Answer("part/import", {.Code = 1, .Body = R"({"Added":2,"Updated":0,"PIDs":[4,5],"Warnings":[
        {"Row":1,"Message":"heads"},{"Row":3,"Message":"bib 8"},{"Row":4,"Message":"bib 9"}]})"});
    const std::string csv = "Bib,Lastname\r\n\r\n7,Meyer\r\n8,\"Ott\r\nBühler\"\r\n9,Roth\r\n";
    const auto r = t.served->Post("/_ev1/api/part/import?addParticipants=1&utf8=1", csv);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body, nullptr, false)["Warnings"], json::parse(R"([
        {"Row":1,"Message":"heads"},{"Row":4,"Message":"bib 8"},{"Row":6,"Message":"bib 9"}])"));
}

TEST(Import, ColumnHandlingAndBibs) {
    struct Case {
        const char* what;
        Table table;
        std::string query;
        int status;
        std::string message;     // of a refusal
        std::string savedField;  // the custom field made; empty: none
        bool imported;
    } cases[] = {
        {"unknown head refused", {{"Bib", "Other"}}, "colHandling=0", 400, "Unknown col head: Other", "", false},
        {"a computed result has no time column",
         {{"DecimalTime2"}},
         "",
         400,
         "Unknown col head: DecimalTime2",
         "",
         false},
        {"forbidden character",
         {{"Bib", "Shirt size"}},
         "colHandling=2",
         400,
         "Invalid col name: Shirt size",
         "",
         false},
        {"new custom field, found again by a later head",
         {{"ShirtSize", "shirtsize"}, {"L", "M"}},
         "colHandling=2",
         200,
         "",
         "ShirtSize",
         true},
        {"duplicate bibs compared as numbers",
         {{"Bib"}, {"7"}, {""}, {""}, {"0"}, {"0"}, {"007"}},
         "",
         400,
         "Bibs not unique, duplicate 7 (row 7)",
         "",
         false},
        {"the custom field made before a refusal stays",
         {{"Bib", "Size"}, {"3", "L"}, {"+3", "M"}},
         "colHandling=2",
         400,
         "Bibs not unique, duplicate 3 (row 3)",
         "Size",
         false},
        {"short rows do not reach the bib column",
         {{"A", "Bib"}, {"x"}, {"y"}, {"z", "4"}},
         "colHandling=1",
         200,
         "",
         "",
         true},
        {"only the head row goes to the event server", {{"Bib"}}, "", 200, "", "", true},
        {"no rows", {}, "", 400, "file empty", "", false},
    };
    for (const auto& c : cases) {
        Transfer t;
        answerEvent(t.ev);
        const auto r = t.served->Post("/_ev1/api/part/importMatrix?" + c.query, json(c.table).dump());
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        if (!c.message.empty()) {
            EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), c.message) << c.what;
        }
        const auto saves = sent(t.ev, "fields/save");
        EXPECT_EQ(saves.size(), c.savedField.empty() ? 0u : 1u) << c.what;
        if (!saves.empty()) {
            const auto f = json::parse(saves[0].Body, nullptr, false);
            ASSERT_TRUE(f.is_array() && f.size() == 1) << saves[0].Body;
            EXPECT_EQ(f[0]["Name"], c.savedField);
            EXPECT_EQ(f[0]["Group"], "Import");
            EXPECT_EQ(f[0]["Enabled"], true);
        }
        EXPECT_EQ(sent(t.ev, "part/import").size(), c.imported ? 1u : 0u) << c.what;
    }
}

TEST(ImportMatrix, BodyRefusalsAndItsOwnIdentityColumns) {
    Transfer t;
    answerEvent(t.ev);
    for (const auto& [body, message] :
         std::vector<std::pair<std::string, std::string>>{{"", "no body given"},
                                                          {"{}", "could not parse body"},
                                                          {"[[1]]", "could not parse body"},
                                                          {"[\"a\"]", "could not parse body"},
                                                          {"[[\"a\"", "could not parse body"}}) {
        const auto r = t.served->Post("/_ev1/api/part/importMatrix", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), message) << body;
    }
    const auto ok =
        t.served->Post("/_ev1/api/part/importMatrix?updateParticipants=true&identityColumns=2&identityColums=5",
                       R"([["ID","Lastname"],["1","A"]])");
    EXPECT_EQ(ok.status, 200) << ok.body;
    const auto imports = sent(t.ev, "part/import");
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].Text(), "part/import?addParticipants=0&identityCols=2&updateParticipants=1");
}

TEST(CheckImportFields, DistinctTrimmedHeads) {
    Transfer t(kGerman);
    answerEvent(t.ev);
    const auto r =
        t.served->Get("/_ev1/api/part/checkImportFields?lang=de&fields=%20Bib%20,%20Ort%20,Bib%20,Finish,nope");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body, nullptr, false), json::parse(R"({
        "Bib":{"InternalFieldName":"Bib","IsImportField":true},
        "Ort":{"InternalFieldName":"City","IsImportField":true},
        "Finish":{"InternalFieldName":"TimeText1","IsImportField":true},
        "nope":{"InternalFieldName":"","IsImportField":false}})"));

    EXPECT_EQ(t.served->Get("/_ev1/api/part/checkImportFields").status, 400);
    t.ev.server.Answer("results/get", {.Code = -500, .Body = R"({"error":"broken"})"});
    const auto failed = t.served->Get("/_ev1/api/part/checkImportFields?fields=Bib");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(json::parse(failed.body, nullptr, false).value("error", ""), "check field failed");
}

TEST(ImportFields, ListedBeforeTranslatedBeforeCustomBeforeResults) {
    translator::Translation none("", "", "en");
    ImportFields f({{.ID = 4, .Name = "City"}, {.ID = 5, .Name = "Lap"}}, {{.Name = "Lap", .AltName = "Round"}}, none);
    struct Case {
        std::string_view head;
        ImportField want;
    } cases[] = {
        {"CITY", {true, "CITY"}},  // a listed name wins over the result of that name
        {"lap", {true, "lap"}},    // a custom field wins over the result
        {"ROUND", {true, "ROUND"}}, {"timetext4", {true, "timetext4"}}, {"TimeText5", {true, "TimeText5"}},
        {"Straße", {false, ""}},
    };
    for (const auto& c : cases) {
        const auto got = f.Check(c.head);
        EXPECT_EQ(got.importable, c.want.importable) << c.head;
        EXPECT_EQ(got.internalName, c.want.internalName) << c.head;
    }
}

// Two local events on their own fake event servers; requests get the session the test sets.
class TwoEvents final : public sessions::Sessions {
public:
    TwoEvents() {
        for (auto* c : {&clientA, &clientB}) *c = lib::qelbase::qelclient::NewQELClient();
        if (clientA->Connect("127.0.0.1", serverA.Port(), 0) || clientB->Connect("127.0.0.1", serverB.Port(), 0)) {
            throw std::runtime_error("connect");
        }
        inner = sessions::NewSessions("", 0, "", nullptr, false, [this](const std::string& path, bool) {
            return sessions::OpenedFile{path == "/a.ses" ? "evA" : "evB", path == "/a.ses" ? clientA : clientB, 0};
        });
        for (const char* path : {"/a.ses", "/b.ses"}) {
            if (!inner->GetLocalSession()->GetEventConnFileName(path, false)) throw std::runtime_error("open");
        }
        session = inner->GetLocalSession();
    }
    ~TwoEvents() override {
        (void)clientA->Close();
        (void)clientB->Close();
    }
    std::shared_ptr<sessions::Session> GetLocalSession() const override { return inner->GetLocalSession(); }
    std::shared_ptr<sessions::ConnectionPool> GetLocalPool() const override { return inner->GetLocalPool(); }
    errors::Result<std::shared_ptr<sessions::Session>> GetSessionFromWR(request::Request&,
                                                                        const std::vector<std::string>&) override {
        return session;
    }
    errors::Result<std::shared_ptr<sessions::Session>> GetSession(std::string_view id) override {
        return inner->GetSession(id);
    }
    errors::Result<std::shared_ptr<sessions::Session>> GetSessionFromAuthString(
        std::string_view a, const std::vector<std::string>& ids) override {
        return inner->GetSessionFromAuthString(a, ids);
    }
    errors::Result<std::shared_ptr<sessions::Session>> Login(const sessions::Token& t, std::string_view ip,
                                                             bool st) override {
        return inner->Login(t, ip, st);
    }
    Error Logout(std::string_view id) override { return inner->Logout(id); }
    void SetCookies(request::Request& req, const sessions::Token* t) override { inner->SetCookies(req, t); }
    int Count() const override { return inner->Count(); }
    int CountEventConns() const override { return inner->CountEventConns(); }
    errors::Result<void> Close() override { return inner->Close(); }

    // A session of the user limited to event A, on the local pool.
    std::shared_ptr<sessions::Session> Limited(std::string user) const {
        return std::make_shared<sessions::Session>(
            sessions::Row{.SessID = "t", .User = std::move(user), .LimitedToEventIDs = {"evA"}}, GetLocalPool());
    }

    lib::qelbase::qelclient::clienttest::FakeEventServer serverA, serverB;
    std::shared_ptr<lib::qelbase::qelclient::QELClient> clientA, clientB;
    std::unique_ptr<sessions::Sessions> inner;
    std::shared_ptr<sessions::Session> session;
};

TEST(ImportEvent, SourceFileGoesToTheOpenEventWithTheRawQuery) {
    TwoEvents two;
    two.serverB.AnswerJob(1, 7, {.Code = 2, .Body = "U1FMaXRlIGZvcm1hdCAz"});  // "SQLite format 3"
    two.serverA.Answer("part/importQEL", {.Code = 1, .Body = R"({"Added":3})"});
    API api{.sessions = &two};
    eventtest::Served served(Transfer::Handle(api));
    const std::string query = "eventID=evB&filter=%5BBib%5D%3E3&addParticipants=1&importRawData=1";
    for (const auto& session : {two.GetLocalSession(), two.Limited("")}) {
        two.session = session;
        const auto r = served.Get("/_evA/api/part/importEvent?" + query);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, R"({"Added":3})");
        const auto jobs = two.serverA.Requests();
        ASSERT_FALSE(jobs.empty());
        EXPECT_EQ(jobs.back().Text(), "part/importQEL?" + query);
        EXPECT_EQ(jobs.back().Body, "SQLite format 3");
    }
    // The allowance was for that call: the limited session still reaches event A only.
    EXPECT_EQ(two.session->GetAllowedEvents(), std::vector<std::string>{"evA"});
    EXPECT_EQ(errors::No(two.session->WithEventConn("evB", "TAVRO", [](tavro::event::EventConn&) { return Error{}; })),
              403);

    two.session = two.GetLocalSession();
    const auto missing = served.Get("/_evA/api/part/importEvent?filter=x");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(json::parse(missing.body, nullptr, false).value("error", ""), "no eventID given");
    const auto notOpen = served.Get("/_evA/api/part/importEvent?eventID=evC");
    EXPECT_EQ(notOpen.status, 400);
    EXPECT_EQ(json::parse(notOpen.body, nullptr, false).value("error", ""), "file not open");
}

TEST(ImportEvent, TheAdminUsersLimitedSessionGetsNoAllowance) {
    TwoEvents two;
    API api{.sessions = &two};
    const auto admin = two.Limited("1");
    lib::zvweb::httpserver::Recorder w;
    lib::zvweb::httpserver::TestRequest r("GET", "/_evA/api/part/importEvent?eventID=evB");
    r->remoteAddr = "127.0.0.1:40000";
    auto req = request::NewRequest(w, r.Get());
    Error err = two.inner->GetLocalPool()->WithEventConn("evA", "TAVRO", nullptr, [&](tavro::event::EventConn& conn) {
        return api.HandleParticipantsImportEvent(req, conn, *admin);
    });
    EXPECT_EQ(errors::No(err), 403);
    EXPECT_EQ(err.Text(), "access denied: session is limited to event evA");
    EXPECT_EQ(admin->GetAllowedEvents(), std::vector<std::string>{"evA"});
    EXPECT_TRUE(two.serverB.Paths().empty());
}

}  // namespace
}  // namespace tavro::webserver::event
