// The checks and actions of running fields, run the way the request cycle runs them, and the bill.
#include <gtest/gtest.h>

#include <list>

#include "data/base/genapi/genapi.h"
#include "data/base/infoapi/infoapi.h"
#include "lib/helpers/testserver/testserver.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/event/registrations/reghandler/internal/checks.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace tavro::event::registrations::reghandler {
namespace {

namespace reg = eventmodel::registration;
namespace variant = eventmodel::variant;
namespace zone = eventmodel::zone;
namespace date = eventmodel::date;
using eventmodel::datetime::DateTime;
using eventmodel::decimal::Decimal;

reg::Element fieldAt(std::int64_t id, reg::Field f, std::int64_t common = 0) {
    reg::Element e{.Type = "Field", .Label = f.Name, .Enabled = true};
    e.ID = id;
    e.Common = common;
    e.Field = std::move(f);
    return e;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? "|" : "") + texts[i];
    return out;
}

// An upload store that knows two keys.
class Uploads final : public pictures::Command {
public:
    Uploads() = default;
    Result<pictures::UploadMetadata> UploadFileMetadata(std::string_view key) override {
        if (key == "KEY1") return pictures::UploadMetadata{"cv.pdf", "pdf", "application/pdf"};
        if (key == "KEY2") return pictures::UploadMetadata{"run.exe", "exe", "application/octet-stream"};
        return std::unexpected(errors::New("file is empty", errors::ErrNo{400}));
    }
};

// One page built from stored elements, its values put in, its actions and checks run as after leaving it.
struct Page {
    eventtest::Event ev;
    std::shared_ptr<const Translation> tr =
        eventtest::NewTranslation("en", {{"REGISTRATION_FORM_ERROR1", "E1"},
                                         {"REGISTRATION_FORM_ERROR2", "at least [x] ([x])"},
                                         {"REGISTRATION_FORM_ERROR3", "at most [x]"},
                                         {"REGISTRATION_FORM_ERROR4", "E4"},
                                         {"REGISTRATION_FORM_ERROR5", "E5"},
                                         {"REGISTRATION_FORM_ERROR7", "E7"},
                                         {"REGISTRATION_FORM_ERROR8", "E8"},
                                         {"REGISTRATION_FORM_ERROR9", "E9"},
                                         {"REGISTRATION_FORM_ERROR13", "E13"},
                                         {"REG_MSG21", "again"},
                                         {"GEN_FIELDS_VOUCHER", "Voucher"}});
    std::shared_ptr<Handler> h = NewHandler(std::make_shared<const Registration>(), ev.Client(), nullptr, nullptr,
                                            std::make_shared<Uploads>(), nullptr, "17", nullptr, "");
    std::list<Elements> kept;
    Response resp;

    Page() {
        ev.SetContests({{.ID = 1,
                         .Name = "Run",
                         .AgeStart = date::New(1900, 1, 1),
                         .AgeEnd = date::New(2020, 12, 31),
                         .Sex = "m/f"},
                        {.ID = 2,
                         .Name = "Old",
                         .AgeStart = date::New(1900, 1, 1),
                         .AgeEnd = date::New(2020, 12, 31),
                         .Inactive = true},
                        {.ID = 3,
                         .Name = "Walk",
                         .AgeStart = date::New(1980, 1, 1),
                         .AgeEnd = date::New(1999, 12, 31),
                         .Sex = "f"}});
        ev.AnswerData("fields/get", "",
                      {.Code = 1,
                       .Body = eventmodel::record::ToJSON(std::vector<eventmodel::CustomField>{
                           {.ID = 1, .Name = "Team", .MinLen = 3, .MaxLen = 5}, {.ID = 2, .Name = "Wish"}})});
    }

    // Returns the error that ends the exchange; messages stay on the elements.
    errors::Error run(std::vector<reg::Element> stored, const VariantMap& values, std::vector<std::int64_t> lines = {0},
                      std::int64_t contest = 0, std::vector<VariantMap> change = {}) {
        kept.emplace_back(std::move(stored));
        const DateTime now(zone::Time::FromUnix(1'750'000'000), true);
        auto els = internal::createElements(*h, lines, kept.back(), contest, nullptr, {}, tr.get(), now, "", "",
                                            !change.empty());
        if (!els) return els.error();
        resp = Response{};
        resp.translation = tr.get();
        resp.now = now;
        resp.Steps = {Step{.ID = "1", .Elements = std::move(*els)}};
        resp.setChangeDataValues(change);
        resp.changeData = std::move(change);
        resp.iterateElements([&](Element& e, std::size_t) {
            if (auto it = values.find(e.ID); it != values.end() && e.Field) e.Field->Value = it->second;
            return true;
        });
        resp.StepIndex = 1;
        if (auto err = h->afterSetValueActions(resp)) return err;
        return h->checkErrors(resp);
    }
    Element& el(std::string_view id) {
        Element* e = internal::findElementByID(resp, id);
        if (!e) throw std::runtime_error("no element " + std::string(id));
        return *e;
    }
    std::string errorsOf(std::string_view id) { return joined(el(id).Errors); }
};

Variant text(std::string_view s) { return variant::RString(s); }

TEST(FieldChecks, Values) {
    Page fx;
    struct Case {
        std::string name;
        reg::Field field;
        Variant value;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"mandatory, empty", {.Name = "City", .Mandatory = 1}, text(""), "E1"},
        {"mandatory, filled", {.Name = "City", .Mandatory = 1}, text("Bern"), ""},
        {"too short", {.Name = "Team"}, text("ab"), "at least 3 (3)"},
        {"empty is not too short", {.Name = "Team"}, text(""), ""},
        {"code points, not bytes", {.Name = "Team"}, text("äöü"), ""},
        {"too long", {.Name = "Team"}, text("äöüäöü"), "at most 5"},
        {"empty and mandatory: one message", {.Name = "Team", .Mandatory = 1}, text(""), "E1"},
        {"e-mail", {.Name = "Email"}, text("no.at.sign"), "E4"},
        {"e-mail empty", {.Name = "Email"}, text(""), ""},
        {"regno 0", {.Name = "RegNo"}, text("0"), "RegNo of range"},
        {"regno too high", {.Name = "RegNo"}, variant::RInt(11'000'001), "RegNo of range"},
        {"regno no number", {.Name = "RegNo"}, text("abc"), "RegNo of range"},
        {"regno highest", {.Name = "RegNo"}, variant::RInt(11'000'000), ""},
        {"bib 0", {.Name = "Bib"}, variant::RInt(0), "Bib out of range"},
        {"bib negative", {.Name = "Bib"}, variant::RInt(-4), "Bib out of range"},
        {"bib too high", {.Name = "Bib"}, text("11000001"), "Bib out of range"},
        {"time without minutes", {.Name = "Club", .Special = "TIME_HHMM"}, text("12:"), "E1"},
        {"time without hours", {.Name = "Club", .Special = "TIME_HHMMSS"}, text(":30:00"), "E1"},
        {"time", {.Name = "Club", .Special = "TIME_HHMM"}, text("12:30"), ""},
        {"street without number", {.Name = "Street", .Special = "STREETANDNUMBER"}, text("  Main  "), "E1"},
        {"street and number", {.Name = "Street", .Special = "STREETANDNUMBER"}, text(" Main 5 "), ""},
        {"choice not offered", {.Name = "Sex"}, text("x"), "E8"},
        {"choices are case-sensitive", {.Name = "Sex"}, text("M"), "E8"},
        {"choice", {.Name = "Sex"}, text("m"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(fx.run({fieldAt(1, c.field)}, {{"1_0", c.value}}));
        EXPECT_EQ(fx.errorsOf("1_0"), c.want);
    }
}

TEST(FieldChecks, ConfirmationField) {
    Page fx;
    auto mail = fieldAt(1, {.Name = "Email"});
    mail.Children = std::vector<reg::Element>{fieldAt(2, {.Name = "Email"})};
    for (const auto& [again, want] : std::vector<std::pair<std::string, std::string>>{
             {"me@example.com", ""}, {"Me@example.com", "again"}, {"", "again"}}) {
        SCOPED_TRACE(again);
        ASSERT_FALSE(fx.run({mail}, {{"1_0", text("me@example.com")}, {"2_0", text(again)}}));
        EXPECT_EQ(fx.errorsOf("2_0"), want);
        EXPECT_EQ(fx.errorsOf("1_0"), "");
    }
}

TEST(FieldChecks, BibHolders) {
    struct Case {
        std::string name;
        eventtest::Reply reply;
        std::vector<VariantMap> change;
        std::string want;  // "!" + text: the exchange fails
    };
    const std::vector<Case> cases = {
        {"nobody holds it", {.Code = -400, .Body = R"({"error":"participant not found"})"}, {}, ""},
        {"nobody holds it (400)", {.Code = 400, .Body = R"({"error":"participant not found"})"}, {}, ""},
        {"another participant", {.Code = 1, .Body = R"({"ID":7})"}, {}, "E7"},
        {"the participant changed", {.Code = 1, .Body = R"({"ID":7})"}, {{{"ID", variant::RInt(7)}}}, ""},
        {"another one in a change", {.Code = 1, .Body = R"({"ID":7})"}, {{{"ID", variant::RInt(8)}}}, "E7"},
        {"server error", {.Code = -500, .Body = R"({"error":"disk full"})"}, {}, "!disk full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page fx;
        fx.ev.AnswerData("part/getfields", "", c.reply);
        auto err = fx.run({fieldAt(1, {.Name = "Bib"})}, {{"1_0", variant::RInt(12)}}, {0}, 0, c.change);
        if (c.want.starts_with('!')) {
            ASSERT_TRUE(err);
            EXPECT_NE(err.Text().find(c.want.substr(1)), std::string::npos) << err.Text();
            continue;
        }
        ASSERT_FALSE(err) << err.Text();
        EXPECT_EQ(fx.errorsOf("1_0"), c.want);
    }
}

TEST(FieldChecks, FixedContest) {
    Page fx;
    struct Case {
        std::string field;
        Variant value;
        std::int64_t contest;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"Sex", text("m"), 3, "E5"},
        {"Sex", text("f"), 3, ""},
        {"Sex", text("m"), 0, ""},
        {"Sex", text("m"), 1, ""},  // "m" occurs in "m/f"
        {"Year", variant::RInt(1979), 3, "E5"},
        {"Year", variant::RInt(1990), 3, ""},
        {"Year", variant::RInt(0), 3, ""},
        {"DateOfBirth", variant::RDateAsIs(date::New(2001, 5, 1)), 3, "E5"},
        {"DateOfBirth", variant::RDateAsIs(date::New(1999, 12, 31)), 3, ""},
        {"DateOfBirth", variant::RDateAsIs(date::New(1899, 12, 30)), 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field + " " + c.value.toString() + " in " + std::to_string(c.contest));
        ASSERT_FALSE(fx.run({fieldAt(1, {.Name = c.field})}, {{"1_0", c.value}}, {0}, c.contest));
        EXPECT_EQ(fx.errorsOf("1_0"), c.want);
    }
}

TEST(FieldChecks, SharedContestAgainstEveryLine) {
    Page fx;
    struct Case {
        std::string name;
        VariantMap values;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"both fit",
         {{"1_0", variant::RInt(3)},
          {"2_0", text("f")},
          {"2_1", text("f")},
          {"3_0", variant::RInt(1990)},
          {"3_1", variant::RInt(1985)}},
         ""},
        {"second line's sex",
         {{"1_0", variant::RInt(3)}, {"2_0", text("f")}, {"2_1", text("m")}, {"3_0", variant::RInt(1990)}},
         "E5"},
        {"both wrong, said once", {{"1_0", variant::RInt(3)}, {"2_0", text("m")}, {"2_1", text("m")}}, "E5"},
        {"second line's age",
         {{"1_0", variant::RInt(3)}, {"3_0", variant::RInt(1990)}, {"3_1", variant::RInt(2005)}},
         "E5"},
        {"an empty year says nothing", {{"1_0", variant::RInt(3)}, {"3_0", text("")}}, ""},
        {"no contest chosen", {{"1_0", variant::RInt(0)}, {"2_0", text("m")}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(
            fx.run({fieldAt(1, {.Name = "Contest"}, 1), fieldAt(2, {.Name = "Sex"}), fieldAt(3, {.Name = "Year"})},
                   c.values, {0, 1}));
        EXPECT_EQ(fx.errorsOf("1_0"), c.want);
    }
}

TEST(FieldChecks, Vouchers) {
    const std::string vouchers = eventmodel::record::ToJSON(
        std::vector<eventmodel::Voucher>{{.ID = 4, .Code = "SPRING", .Contests = std::vector<std::int64_t>{3}},
                                         {.ID = 9, .Code = "SPRING", .Contests = std::vector<std::int64_t>{1}}});
    struct Case {
        std::string name;
        std::vector<reg::Element> stored;
        VariantMap values;
        std::vector<std::int64_t> lines;
        std::vector<VariantMap> change;
        std::string want;                               // errors of element 1_0
        std::map<std::int64_t, std::int64_t> reserved;  // voucher ID -> uses
        int reads;
    };
    const std::vector<Case> cases = {
        {"the contest's voucher",
         {fieldAt(1, {.Name = "Voucher"}), fieldAt(2, {.Name = "Contest"})},
         {{"1_0", text("spring")}, {"2_0", variant::RInt(1)}},
         {0},
         {},
         "",
         {{9, 1}},
         1},
        {"no voucher for the contest",
         {fieldAt(1, {.Name = "Voucher"}), fieldAt(2, {.Name = "Contest"})},
         {{"1_0", text("spring")}, {"2_0", variant::RInt(2)}},
         {0},
         {},
         "E9",
         {},
         1},
        {"a shared field reserves one use per line",
         {fieldAt(1, {.Name = "Voucher"}, 1)},
         {{"1_0", text("SPRING")}},
         {0, 1, 2},
         {},
         "",
         {{4, 3}},
         1},  // no contest field: the form's (3)
        {"one field per line reserves per line",
         {fieldAt(1, {.Name = "Voucher"})},
         {{"1_0", text("SPRING")}, {"1_1", text("SPRING")}},
         {0, 1},
         {},
         "",
         {{4, 2}},
         2},
        {"kept by the participant changed",
         {fieldAt(1, {.Name = "Voucher"})},
         {{"1_0", text("Spring")}},
         {0},
         {{{"ID", variant::RInt(5)}, {"voucher", text("SPRING")}}},
         "",
         {},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page fx;
        fx.ev.AnswerData("vouchers/get", "SPRING", {.Code = 1, .Body = vouchers});
        fx.ev.AnswerData("vouchers/get", "spring", {.Code = 1, .Body = vouchers});
        fx.ev.AnswerData("vouchers/get", "Spring", {.Code = 1, .Body = "null"});
        ASSERT_FALSE(fx.run(c.stored, c.values, c.lines, 3, c.change));
        EXPECT_EQ(fx.errorsOf("1_0"), c.want);
        EXPECT_EQ(fx.resp.voucherBlockings, c.reserved);
        EXPECT_EQ(fx.ev.Count("vouchers/get"), c.reads);
    }
    Page fx;
    fx.ev.AnswerData("vouchers/get", "", {.Code = 1, .Body = "null"});
    ASSERT_FALSE(fx.run({fieldAt(1, {.Name = "Voucher"})}, {{"1_0", text("NONE")}}));
    EXPECT_EQ(fx.errorsOf("1_0"), "E9");
    fx.ev.AnswerData("vouchers/get", "", {.Code = -500, .Body = R"({"error":"down"})"});
    EXPECT_TRUE(fx.run({fieldAt(1, {.Name = "Voucher"})}, {{"1_0", text("NONE")}}));
}

TEST(FieldChecks, BankAccountsAgainstTheService) {
    Page fx;
    std::vector<std::string> asked;
    lib::helpers::testserver::LoopbackHTTPServer info([&](const lib::helpers::testserver::Request& r) {
        asked.push_back(r.target);
        const bool bad = r.target.find("BAD") != std::string::npos;
        if (r.target.find("FAIL") != std::string::npos)
            return lib::helpers::testserver::Response(500, "text/plain", "down");
        return lib::helpers::testserver::Response(
            200, "application/json",
            bad ? R"({"Result":false,"Error":"checksum wrong"})" : R"({"Result":true,"Error":""})");
    });
    fx.h->infoService = [&] {
        return data::base::infoapi::PublicAPI(data::base::genapi::NewAPI({data::base::genapi::WithServer(info.URL())}));
    };
    struct Case {
        std::string field, value, want;
        bool fails = false;
    };
    for (const auto& c : std::vector<Case>{{"IBAN", "DE00BAD", "checksum wrong"},
                                           {"IBAN", "DE89370400440532013000", ""},
                                           {"BIC", "BADXDEFF", "checksum wrong"},
                                           {"BIC", "", ""},
                                           {"IBAN", "FAIL", "", true}}) {
        SCOPED_TRACE(c.field + " " + c.value);
        auto err = fx.run({fieldAt(1, {.Name = c.field})}, {{"1_0", text(c.value)}});
        EXPECT_EQ(bool(err), c.fails);
        if (!c.fails) {
            EXPECT_EQ(fx.errorsOf("1_0"), c.want);
        }
    }
    ASSERT_GE(asked.size(), 4u);
    EXPECT_NE(asked[0].find("/banking/checkIBAN?"), std::string::npos) << asked[0];
    EXPECT_NE(asked[2].find("/banking/checkBIC?"), std::string::npos) << asked[2];
    // Nothing is asked for an empty value.
    EXPECT_EQ(std::ranges::count_if(
                  asked, [](const std::string& t) { return t.find("/banking/checkBIC?") != std::string::npos; }),
              1);
}

TEST(FieldChecks, FileTypes) {
    Page fx;
    struct Case {
        std::string details, value, fails;
    };
    for (const auto& c : std::vector<Case>{{".PDF, jpg", "uploads/KEY1", ""},
                                           {".jpg,.pdf", "KEY1", ""},
                                           {"jpg, .pdf", "KEY1", "file type not allowed"},  // " .pdf" keeps its dot
                                           {".pdf", "uploads/KEY2", "file type not allowed"},
                                           {".pdf", "uploads/KEY3", "loading file metadata: file is empty"},
                                           {".pdf", "", ""},
                                           {"", "uploads/KEY2", ""}}) {
        SCOPED_TRACE(c.details + " " + c.value);
        auto err = fx.run({fieldAt(1, {.Name = "City", .Special = "FILE", .SpecialDetails = c.details})},
                          {{"1_0", text(c.value)}});
        if (c.fails.empty()) {
            EXPECT_FALSE(err) << err.Text();
            continue;
        }
        ASSERT_TRUE(err);
        EXPECT_EQ(err.Text(), c.fails);
        EXPECT_EQ(errors::No(err), 400);
    }
}

TEST(FieldChecks, BibWishes) {
    struct Case {
        std::string name;
        std::int64_t bib;
        std::string count, forbidden, want;
        std::vector<VariantMap> change = {};
        std::string filter = "";
    };
    const std::vector<Case> cases = {
        {"free", 450, "0", "[]", "", {}, "[Wish]=450"},
        {"taken", 450, "1", "[]", "E7", {}, "[Wish]=450"},
        {"taken by others than the one changed",
         450,
         "0",
         "[]",
         "",
         {{{"ID", variant::RInt(5)}}},
         "[Wish]=450 AND [ID]<>5"},
        {"forbidden", 450, "0", "[450]", "E13"},
        {"in no range", 650, "0", "[]", "E13"},
        {"in a switched-off range only", 750, "0", "[]", "E13"},
        {"none wished", 0, "1", "[450]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page fx;
        fx.ev.AnswerData("part/bibranges", "",
                         {.Code = 1,
                          .Body = eventmodel::record::ToJSON(std::vector<eventmodel::BibRange>{
                              {.ID = 1, .BibStart = 1, .BibEnd = 500},
                              {.ID = 2, .BibStart = 400, .BibEnd = 600},
                              {.ID = 3, .BibStart = 700, .BibEnd = 800, .Disabled = true}})});
        fx.ev.AnswerData("part/forbiddenbibs", "", {.Code = 1, .Body = c.forbidden});
        fx.ev.AnswerData("data/count", "", {.Code = 1, .Body = c.count});
        ASSERT_FALSE(fx.run({fieldAt(1, {.Name = "Wish", .Special = "BIBWISH2"})}, {{"1_0", variant::RInt(c.bib)}}, {0},
                            0, c.change));
        EXPECT_EQ(fx.errorsOf("1_0"), c.want);
        if (!c.filter.empty()) {
            bool seen = false;
            for (const auto& q : fx.ev.Log())
                seen = seen || (q.Path == "data/count" && q.Query.at("filter") == c.filter);
            EXPECT_TRUE(seen) << c.filter;
        }
    }
}

TEST(FieldActions, FreeBibs) {
    Page fx;
    fx.ev.AnswerData("part/bibranges", "",
                     {.Code = 1,
                      .Body = eventmodel::record::ToJSON(std::vector<eventmodel::BibRange>{
                          {.ID = 1, .BibStart = 1, .BibEnd = 500},
                          {.ID = 2, .BibStart = 400, .BibEnd = 600},
                          {.ID = 3, .BibStart = 700, .BibEnd = 99'000'000'000, .Disabled = true}})});
    fx.ev.AnswerData("part/forbiddenbibs", "", {.Code = 1, .Body = "[3, 2000]"});
    fx.ev.AnswerData("data/list", "", {.Code = 1, .Body = "[[7],[450],[\"\"],[9999]]"});
    ASSERT_FALSE(fx.run({fieldAt(1, {.Name = "Bib", .Special = "BIBWISH"}), fieldAt(2, {.Name = "Contest"})}, {}));
    const Field& f = *fx.el("1_0").Field;
    EXPECT_EQ(f.ControlType, "dropdown");
    ASSERT_EQ(f.Values.size(), 1u + 600 - 3);
    EXPECT_EQ(f.Values[0].Value.toString(), "");
    std::vector<std::int64_t> offered;
    for (std::size_t i = 1; i < f.Values.size(); ++i) offered.push_back(f.Values[i].Value.asInt());
    EXPECT_TRUE(std::ranges::is_sorted(offered));
    for (std::int64_t gone : {3, 7, 450}) EXPECT_EQ(std::ranges::count(offered, gone), 0) << gone;
    EXPECT_EQ(offered.front(), 1);
    EXPECT_EQ(offered.back(), 600);
    EXPECT_EQ(f.Values[1].Label, "1");
    EXPECT_TRUE(fx.el("2_0").Field->ForceUpdate);
}

TEST(FieldActions, ExistingValues) {
    struct Case {
        std::string name;
        std::vector<std::string> additional;
        std::string special;
        std::string want;  // values in order; "{a,b}" for a pair of equal-collating ones in any order
    };
    const std::vector<Case> cases = {
        {"as the server answers", {}, "SELECT", "|Bern|basel|Zug|Bern"},
        {"sorted with additional options", {"Aarau", "zürich"}, "PROPOSE", "|Aarau|basel|{Bern,bern}|Zug|zürich"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page fx;
        fx.ev.AnswerData("data/transformation", "",
                         {.Code = 1, .Body = R"([["City"],["Bern"],["basel"],[""],["Zug"],["Bern"]])"});
        reg::Field city{.Name = "City", .Special = c.special, .SpecialDetails = "[Contest]=1"};
        std::vector<std::string> extra = c.additional;
        if (c.name.starts_with("sorted")) extra.push_back("bern");
        if (!extra.empty()) city.AdditionalOptions = extra;
        ASSERT_FALSE(fx.run({fieldAt(1, city)}, {}));
        std::vector<std::string> values;
        for (const auto& o : fx.el("1_0").Field->Values) {
            values.push_back(o.Value.toString());
            EXPECT_EQ(o.Label, o.Value.toString());
        }
        std::string got = joined(values);
        if (const auto at = got.find("bern|Bern"); at != std::string::npos) got.replace(at, 9, "{Bern,bern}");
        if (const auto at = got.find("Bern|bern"); at != std::string::npos) got.replace(at, 9, "{Bern,bern}");
        EXPECT_EQ(got, c.want);
        const auto log = fx.ev.Log();
        const auto q = std::ranges::find(log, std::string("data/transformation"), &eventtest::Request::Path);
        ASSERT_NE(q, log.end());
        EXPECT_NE((q->Query.contains("filter") ? q->Query.at("filter") : q->Body).find("[Contest]=1"),
                  std::string::npos);
    }
}

TEST(FieldActions, ContestsForTheLine) {
    eventtest::Reply ranges{.Code = 1,
                            .Body = eventmodel::record::ToJSON(std::vector<eventmodel::BibRange>{
                                {.ID = 1, .BibStart = 1, .BibEnd = 100, .Contest = 1},
                                {.ID = 2, .BibStart = 101, .BibEnd = 200, .Contest = 3},
                                {.ID = 3, .BibStart = 150, .BibEnd = 250, .Contest = 0},
                                {.ID = 4, .BibStart = 251, .BibEnd = 300, .Contest = 0},
                                {.ID = 5, .BibStart = 260, .BibEnd = 300, .Contest = 3}})};
    struct Case {
        std::string name;
        std::vector<std::string> flags;
        VariantMap values;
        std::string options, value;
    };
    const std::vector<Case> cases = {
        {"filtered by sex", {"FilterContests"}, {{"2_0", text("m")}}, "0|1", "0"},
        {"filtered by age", {"FilterContests"}, {{"2_0", text("f")}, {"3_0", variant::RInt(2005)}}, "0|1", "0"},
        {"nothing to filter", {"FilterContests"}, {{"2_0", text("f")}, {"3_0", variant::RInt(1990)}}, "0|1|3", "0"},
        {"the only one proposed", {"ProposeContest"}, {{"2_0", text("m")}}, "0|1|3", "1"},
        {"two fit: none proposed", {"ProposeContest"}, {{"2_0", text("f")}}, "0|1|3", "0"},
        {"a choice is kept", {"ProposeContest"}, {{"1_0", variant::RInt(3)}, {"2_0", text("m")}}, "0|1|3", "3"},
        {"flags are exact", {"proposecontest"}, {{"2_0", text("m")}}, "0|1|3", "0"},
        {"by the bib's range", {"ProposeContestByBib"}, {{"4_0", variant::RInt(50)}}, "0|1|3", "1"},
        {"two ranges with contests", {"ProposeContestByBib"}, {{"4_0", variant::RInt(170)}}, "0|1|3", "0"},
        {"a range without contest first", {"ProposeContestByBib"}, {{"4_0", variant::RInt(270)}}, "0|1|3", "3"},
        {"no bib", {"ProposeContestByBib"}, {}, "0|1|3", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page fx;
        fx.ev.AnswerData("bibranges/get", "", ranges);
        fx.ev.AnswerData("part/getfields", "", {.Code = -400, .Body = R"({"error":"participant not found"})"});
        reg::Field contest{.Name = "Contest"};
        contest.Flags = c.flags;
        ASSERT_FALSE(fx.run({fieldAt(1, contest), fieldAt(2, {.Name = "Sex"}), fieldAt(3, {.Name = "Year"}),
                             fieldAt(4, {.Name = "Bib"})},
                            c.values));
        const Field& f = *fx.el("1_0").Field;
        std::vector<std::string> options;
        for (const auto& o : f.Values) options.push_back(o.Value.toString());
        EXPECT_EQ(joined(options), c.options);
        EXPECT_EQ(f.Value.toString().empty() ? "0" : f.Value.toString(), c.value);
        const bool byAge = c.flags[0] == "FilterContests" || c.flags[0] == "ProposeContest";
        EXPECT_EQ(fx.el("2_0").Field->ForceUpdate, byAge);
        EXPECT_EQ(fx.el("4_0").Field->ForceUpdate, c.flags[0] == "ProposeContestByBib");
    }
}

TEST(FieldActions, KeepTheStoredChoiceInAChangeForm) {
    Page fx;
    reg::Field sex{.Name = "Sex"};
    sex.Values = std::vector<reg::Value>{{.Value = {R"("a")"}, .Label = "Other", .Enabled = false}};
    const std::vector<VariantMap> stored = {{{"ID", variant::RInt(5)}, {"Sex", text("a")}}};
    ASSERT_FALSE(fx.run({fieldAt(1, sex)}, {}, {0}, 0, stored));
    auto& f = *fx.el("1_0").Field;
    ASSERT_EQ(f.Values.size(), 4u);
    EXPECT_EQ(f.Values.back().Value.toString(), "a");
    EXPECT_EQ(f.Values.back().Label, "Other");
    EXPECT_EQ(fx.errorsOf("1_0"), "");
    // A new registration cannot choose it.
    ASSERT_FALSE(fx.run({fieldAt(1, sex)}, {{"1_0", text("a")}}));
    EXPECT_EQ(fx.el("1_0").Field->Values.size(), 3u);
    EXPECT_EQ(fx.errorsOf("1_0"), "E8");
}

eventmodel::EntryFeeItem fee(std::int64_t id, std::string name, std::int64_t fee, std::int64_t mult = 0,
                             std::int64_t contest = 1, std::int64_t tax = 19) {
    return {.ID = id,
            .Name = std::move(name),
            .Fee = eventmodel::decimal::FromInt(fee),
            .Tax = eventmodel::decimal::FromInt(tax),
            .Multiplication = eventmodel::decimal::FromInt(mult),
            .ContestID = contest};
}

eventmodel::EntryFeeItem raw(std::string name, std::int64_t feeRaw, std::int64_t contest = 0) {
    return {.ID = 0, .Name = std::move(name), .Fee = Decimal::FromRaw(feeRaw), .ContestID = contest};
}

TEST(EntryFeeBill, Lines) {
    const auto tr = eventtest::NewTranslation("en", {{"GEN_FIELDS_VOUCHER", "Voucher"}});
    struct Case {
        std::string name;
        std::vector<std::vector<EntryFeeItem>> items;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, R"({"Fees":null,"Taxes":null,"Sum":0,"SumWithTax":0,"AlreadyPaid":0,"OnlineRefund":false})"},
        {"two of one fee",
         {{fee(1, "{de:Lauf|en:Run}", 30)}, {fee(1, "Run", 30)}},
         R"({"Fees":[{"ID":1,"Qty":2,"Name":"Run","Price":30,"TaxRate":19}],"Taxes":null,"Sum":60,"SumWithTax":60,)"
         R"("AlreadyPaid":0,"OnlineRefund":false})"},
        {"two prices of one fee",
         {{fee(1, "Run", 30)}, {fee(1, "Run", 35)}, {fee(1, "Run", 30)}},
         R"({"Fees":[{"ID":1,"Qty":2,"Name":"Run","Price":30,"TaxRate":19},{"ID":1,"Qty":1,"Name":"Run","Price":35,)"
         R"("TaxRate":19}],"Taxes":null,"Sum":95,"SumWithTax":95,"AlreadyPaid":0,"OnlineRefund":false})"},
        {"units",
         {{fee(2, "Shirt", 30, 3, 1, -7)}},
         R"({"Fees":[{"ID":2,"Qty":3,"Name":"Shirt","Price":10,"TaxRate":7}],"Taxes":null,"Sum":30,"SumWithTax":30,)"
         R"("AlreadyPaid":0,"OnlineRefund":false})"},
        {"units of a third",
         {{fee(2, "Shirt", 10, 3)}},
         R"({"Fees":[{"ID":2,"Qty":3,"Name":"Shirt","Price":3.3333,"TaxRate":19}],"Taxes":null,"Sum":9.9999,)"
         R"("SumWithTax":9.9999,"AlreadyPaid":0,"OnlineRefund":false})"},
        {"vouchers apart",
         {{fee(1, "Run", 30), raw("#VOUCHER#SPRING", -50000)}, {raw("#VOUCHER#SPRING", -50000)}},
         R"({"Fees":[{"ID":1,"Qty":1,"Name":"Run","Price":30,"TaxRate":19},{"ID":0,"Qty":1,"Name":"Voucher SPRING",)"
         R"("Price":-5,"TaxRate":0},{"ID":0,"Qty":1,"Name":"Voucher SPRING","Price":-5,"TaxRate":0}],"Taxes":null,)"
         R"("Sum":20,"SumWithTax":20,"AlreadyPaid":0,"OnlineRefund":false})"},
        {"taxes rounded per rate",
         {{raw("#TAX#19", 12350), raw("#TAX#7", 12349), raw("#TAX#19", 0)}},
         R"({"Fees":null,"Taxes":[{"Rate":19,"Amount":1.24},{"Rate":7,"Amount":1.23}],"Sum":0,"SumWithTax":2.47,)"
         R"("AlreadyPaid":0,"OnlineRefund":false})"},
        {"fees on the total last",
         {{fee(5, "Service", 2, 0, -1), fee(1, "Run", 30)},
          {fee(5, "Service", 2, 0, -1)},
          {fee(6, "Donation", 1, 0, -1)}},
         R"({"Fees":[{"ID":1,"Qty":1,"Name":"Run","Price":30,"TaxRate":19},{"ID":5,"Qty":1,"Name":"Service","Price":4,)"
         R"("TaxRate":19},{"ID":6,"Qty":1,"Name":"Donation","Price":1,"TaxRate":19}],"Taxes":null,"Sum":35,)"
         R"("SumWithTax":35,"AlreadyPaid":0,"OnlineRefund":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eventmodel::record::ToJSON(buildEntryFeeList(c.items, tr.get())), c.json);
    }
}

}  // namespace
}  // namespace tavro::event::registrations::reghandler
