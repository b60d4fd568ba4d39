#include "qelserver/pkg/events/command/registrationcmd/registrationcmd.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "eventmodel/date/date.h"
#include "eventmodel/record/record.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::registrationcmd {
namespace {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
using eventmodel::decimal::Decimal;
using nlohmann::json;

// A payment service in the process: records each capture and answers what the test set.
struct FakePayment final : PaymentClient {
    Result<CaptureResponse> Capture2(std::string_view dataToken, std::string_view paymentToken,
                                     const std::vector<std::int64_t>& ids) override {
        std::lock_guard lock(mu);
        calls.push_back({std::string(dataToken), std::string(paymentToken), ids});
        if (during) during();
        if (refuse) return std::unexpected(*refuse);
        return answer;
    }
    struct Call {
        std::string dataToken, paymentToken;
        std::vector<std::int64_t> ids;
    };
    std::mutex mu;
    std::vector<Call> calls;
    CaptureResponse answer;
    std::optional<Error> refuse;
    std::function<void()> during;  // runs inside the capture, outside any lock of the event
};

class RegistrationTest : public engine::enginetest::EventFixture {
protected:
    RegistrationTest() : EventFixture({.eventDate = "", .participantsOnTestClock = true}) {
        job.UserNameForHistory = "desk";
    }

    Result<RegistrationRequestResponse> Run(const json& body, bool save, std::string regID = "R1") {
        return reg.Request(regID, body.dump(), save, job);
    }
    json Answer(const json& body, bool save, std::string regID = "R1") {
        auto r = Run(body, save, std::move(regID));
        EXPECT_TRUE(r) << r.error().Text();
        return r ? json::parse(eventmodel::record::ToJSON(*r)) : json();
    }
    // The stored participant with the stored ID.
    eventmodel::Participant ByID(std::int64_t id) {
        auto [pid, ok] = E().Participants->PIDByID(id);
        EXPECT_TRUE(ok) << "no participant " << id;
        auto rec = E().Participants->Get(pid);
        return rec ? **rec : eventmodel::Participant{};
    }
    eventmodel::Participant ByBib(std::int64_t bib) {
        auto [pid, ok] = E().Participants->PIDByBib(bib);
        EXPECT_TRUE(ok) << "no bib " << bib;
        auto rec = E().Participants->Get(pid);
        return rec ? **rec : eventmodel::Participant{};
    }
    void AddVoucher(std::string code) {
        eventmodel::Voucher v;
        v.Code = std::move(code);
        v.Amount = eventmodel::decimal::FromInt(5);
        ASSERT_TRUE(E().Vouchers->InsertChange({v}));
    }
    std::int64_t VoucherUses(std::string_view code) {
        auto v = E().Vouchers->GetVoucher(code, -1);
        return v && *v ? (*v)->UseCounter : -1;
    }
    static json Record(std::int64_t pid, json fields, json expressions = nullptr) {
        return {{"PID", pid}, {"Record", std::move(fields)}, {"Expressions", std::move(expressions)}};
    }

    jobsync::StoreTransaction tx{E().Tables().DB()};
    int writeJobs = 0;
    std::vector<std::string> hookedBodies;  // the body of each job the write path handed on
    jobsync::Sync sync{tx, [this](const QELJob& j, bool settings) {
                           EXPECT_FALSE(settings);
                           ++writeJobs;
                           hookedBodies.push_back(j.DataBytes);
                           Solve();
                       }};
    participantscmd::Participants parts{E(), sync};
    std::shared_ptr<FakePayment> pay = std::make_shared<FakePayment>();
    Registration reg{E(), sync, parts, pay};
    QELJob job;
};

TEST_F(RegistrationTest, PreviewFillsInTheOnlyContestAndLeavesNothingStored) {
    AddContest(1, "10 km");
    eventmodel::EntryFee fee;
    fee.Name = "Start", fee.Contest = 1, fee.Fee = eventmodel::decimal::FromInt(25);
    fee.DateStart = fee.RegStart = eventmodel::date::New(1900, 1, 1);
    fee.DateEnd = fee.RegEnd = eventmodel::date::New(2100, 1, 1);
    ASSERT_TRUE(E().EntryFees->InsertChange({fee}));
    eventmodel::AgeGroup group;
    group.Name = "Eighties", group.AGSet = 1;
    group.DateStart = eventmodel::date::New(1980, 1, 1), group.DateEnd = eventmodel::date::New(1989, 12, 31);
    ASSERT_TRUE(E().AgeGroups->InsertChange({group}));

    const json body = {{"Records",
                        {Record(0, {{"Lastname", "Meyer"}, {"DateOfBirth", "1984-03-02"}},
                                {"Contest", "AgeGroup1.Name", "[Bib]+1"})}}};
    const json answer = Answer(body, false);
    ASSERT_EQ(answer["Records"].size(), 1u);
    const json& r = answer["Records"][0];
    EXPECT_EQ(r["Expressions"], json({{"Contest", 1}, {"AgeGroup1.Name", "Eighties"}, {"[Bib]+1", 1}})) << r.dump();
    ASSERT_FALSE(r["EntryFees"].empty()) << r.dump();
    EXPECT_EQ(r["EntryFees"][0]["Fee"], 25) << r.dump();
    EXPECT_EQ(r["HasDuplicate"], false);
    EXPECT_TRUE(answer["PaymentTerms"].is_null());
    EXPECT_EQ(E().Participants->Count(), 0);
    EXPECT_EQ(writeJobs, 0);
    // The temporary record stays for the form's next request, under the request's key.
    EXPECT_EQ(reg.CountParticipantsAndDummies(0, "").Dummies, 1);

    // The save of the same registration takes its place.
    Answer(body, true);
    EXPECT_EQ(E().Participants->Count(), 1);
    EXPECT_EQ(reg.CountParticipantsAndDummies(0, "").Dummies, 0);
    EXPECT_EQ(ByBib(1).Contest, 1);
}

TEST_F(RegistrationTest, PaidGroupGetsTheReservedIDsTheGroupIDAndTheCapturedFields) {
    AddContest(1, "10 km");
    AddContest(2, "5 km");
    pay->answer.AddFields = VariantMap{{"Club", variant::RString("Paid online")}};
    pay->answer.OPJSONs = std::vector<std::string>{R"({"n":1})", R"({"n":2})", R"({"n":3})"};
    pay->answer.PaymentTerms.IBAN = "DE02120300000000202051";
    const json body = {{"DataToken", "dt"},
                       {"PaymentToken", "pt"},
                       {"RegName", "Spring form"},
                       {"Records",
                        {Record(0, {{"Lastname", "A"}, {"Contest", 1}}), Record(0, {{"Lastname", "B"}, {"contest", 2}}),
                         Record(0, {{"Lastname", "C"}, {"CONTEST", 1}})}}};
    const json answer = Answer(body, true);
    EXPECT_EQ(answer["PaymentTerms"]["IBAN"], "DE02120300000000202051");
    ASSERT_EQ(pay->calls.size(), 1u);
    const FakePayment::Call call = pay->calls[0];
    EXPECT_EQ(call.dataToken, "dt");
    EXPECT_EQ(call.paymentToken, "pt");
    ASSERT_EQ(call.ids.size(), 3u);
    EXPECT_EQ(writeJobs, 1);

    const eventmodel::Participant a = ByID(call.ids[0]), b = ByID(call.ids[1]), c = ByID(call.ids[2]);
    EXPECT_EQ(a.Lastname, "A");
    EXPECT_EQ(b.Lastname, "B");
    EXPECT_EQ(b.Contest, 2);
    EXPECT_EQ(a.GroupID, a.ID);  // a participant of its own, as every new one
    EXPECT_EQ(b.GroupID, a.ID);
    EXPECT_EQ(c.GroupID, a.ID);
    for (const auto* p : {&a, &b, &c}) {
        EXPECT_EQ(p->Club, "Paid online");
        EXPECT_EQ(p->CreatedBy, "Spring form");
    }
    EXPECT_EQ(c.OPJSON, R"({"n":3})");

    // The job handed on is a replay that captures nothing: no tokens, the decisions in the records.
    ASSERT_EQ(hookedBodies.size(), 1u);
    const json replay = json::parse(hookedBodies[0]);
    EXPECT_EQ(replay["PaymentToken"], "");
    EXPECT_EQ(replay["DataToken"], "");
    EXPECT_EQ(hookedBodies[0].find("\"pt\""), std::string::npos);
    EXPECT_EQ(replay["Records"][1]["Record"]["ID"], call.ids[1]);
    EXPECT_EQ(replay["Records"][1]["Record"]["OPJSON"], R"({"n":2})");
    EXPECT_EQ(replay["Records"][1]["Record"]["Club"], "Paid online");
}

TEST_F(RegistrationTest, GroupIDOnlyWhenTheFirstRecordIsNewAndThereAreSeveral) {
    AddContest(1, "10 km");
    const std::int64_t existing = *E().Participants->IDByPID(AddParticipant(7, 1));
    Answer({{"Records", {Record(existing, {{"City", "Bern"}}), Record(0, {{"Lastname", "New"}})}}}, true);
    EXPECT_EQ(ByBib(7).City, "Bern");
    const eventmodel::Participant added = ByBib(8);
    EXPECT_EQ(added.Lastname, "New");
    EXPECT_EQ(added.GroupID, added.ID);

    Answer({{"Records", {Record(0, {{"Lastname", "Alone"}})}}}, true);
    const eventmodel::Participant alone = ByBib(9);
    EXPECT_EQ(alone.GroupID, alone.ID);
}

TEST_F(RegistrationTest, RequestedBibsUsedOnesReplacedFreeOnesKept) {
    lib::testsupport::CapturedLog log{lib::log::Level::Warn};
    AddContest(1, "10 km");
    AddParticipant(5, 1);
    struct Case {
        json bib;
        std::int64_t want;
    };
    for (const Case& c : {Case{5, 6}, Case{40, 40}, Case{"41", 41}}) {
        Answer({{"Records", {Record(0, {{"Lastname", "X"}, {"bib", c.bib}})}}}, true);
        EXPECT_EQ(ByBib(c.want).Lastname, "X") << c.bib;
    }
    EXPECT_TRUE(log.sink->Has("Bib 5 already used, choosing new bib")) << log.sink->Text();
    EXPECT_EQ(log.sink->Count("already used"), 1u);
}

TEST_F(RegistrationTest, VoucherUseCountedOnlyForAnotherCode) {
    AddContest(1, "10 km");
    AddVoucher("SUMMER");
    const std::int64_t id =
        *E().Participants->IDByPID(AddParticipant(3, 1, [](eventmodel::Participant& p) { p.Voucher = "SUMMER"; }));
    Answer({{"Records", {Record(id, {{"Voucher", "summer"}})}}}, true);
    EXPECT_EQ(VoucherUses("SUMMER"), 0);
    Answer({{"Records", {Record(0, {{"voucher", "Summer"}})}}}, true);
    EXPECT_EQ(VoucherUses("SUMMER"), 1);
    Answer({{"Records", {Record(0, {{"voucher", ""}})}}}, true);
    EXPECT_EQ(VoucherUses("SUMMER"), 1);
}

TEST_F(RegistrationTest, DuplicatesOnlyForNewRegistrationsInAPreview) {
    AddContest(1, "10 km");
    AddContest(2, "5 km");
    const PartID stored = AddParticipant(1, 1, [](eventmodel::Participant& p) {
        p.Lastname = "Meyer", p.Firstname = "Anna", p.DateOfBirth = eventmodel::date::New(1990, 4, 1);
    });
    const std::int64_t storedID = *E().Participants->IDByPID(stored);
    AddParticipant(2, 1, [](eventmodel::Participant& p) { p.Lastname = "Kurz", p.Firstname = "Bo"; });
    struct Case {
        std::int64_t pid;
        json fields;
        bool save, want;
    };
    const json same = {{"Lastname", "MEYER"}, {"Firstname", "anna"}, {"Contest", 1}, {"DateOfBirth", "1990-04-01"}};
    auto with = [&](const char* key, json value) {
        json f = same;
        f[key] = std::move(value);
        return f;
    };
    for (const Case& c : {Case{0, same, false, true}, Case{0, with("DateOfBirth", "1990-04-02"), false, false},
                          Case{0, with("Contest", 2), false, false}, Case{0, with("Firstname", ""), false, false},
                          Case{storedID, same, false, false},
                          Case{0, {{"Lastname", "kurz"}, {"Firstname", "BO"}, {"Contest", 1}}, false, true},
                          Case{0, same, true, false}}) {
        // A key of its own per case: a temporary record asked for again under a key keeps what it got.
        const json answer =
            Answer({{"Records", {Record(c.pid, c.fields)}}}, c.save, "D" + c.fields.dump() + std::to_string(c.pid));
        EXPECT_EQ(answer["Records"][0]["HasDuplicate"], c.want) << c.fields.dump() << " save " << c.save;
    }
}

TEST_F(RegistrationTest, CountsStopAtARegIDPrefixAndLetExpiredTemporaryRecordsGo) {
    AddContest(1, "10 km");
    AddContest(2, "5 km");
    AddParticipants(3, 1, 1);
    AddParticipant(10, 2);
    for (const char* regID : {"7", "12", "1", "9"}) Answer({{"Records", {Record(0, {{"Contest", 1}})}}}, false, regID);
    Answer({{"Records", {Record(0, {{"Contest", 2}})}}}, false, "5");
    struct Case {
        std::int64_t contest;
        bool dummies;
        std::string stopAt;
        std::int64_t want;
    };
    for (const Case& c : {Case{0, false, "", 4}, Case{1, false, "", 3}, Case{2, true, "", 2}, Case{1, true, "", 7},
                          Case{1, true, "1", 4}, Case{1, true, "12", 4}, Case{0, true, "9", 7}, Case{1, true, "x", 7},
                          Case{2, true, "5", 1}}) {
        EXPECT_EQ(reg.CountParticipants(c.contest, c.dummies, c.stopAt), c.want)
            << c.contest << " " << c.dummies << " " << c.stopAt;
    }
    EXPECT_EQ(reg.CountParticipantsAndDummies(1, "1").Participants, 3);
    EXPECT_EQ(reg.CountParticipantsAndDummies(1, "1").Dummies, 1);

    Clock().Advance(std::chrono::seconds(599));
    Answer({{"Records", {Record(0, {{"Contest", 1}})}}}, false, "late");
    EXPECT_EQ(reg.CountParticipants(0, true, ""), 4 + 6);
    Clock().Advance(std::chrono::seconds(2));
    EXPECT_EQ(reg.CountParticipants(0, true, ""), 4 + 1);
    EXPECT_EQ(reg.CountParticipantsAndDummies(0, "").Dummies, 1);
}

TEST_F(RegistrationTest, RefusalsBeforeThePaymentCaptureNothing) {
    AddContest(1, "10 km");
    AddVoucher("SUMMER");
    const std::int64_t id = *E().Participants->IDByPID(AddParticipant(1, 1));
    const json paid = {{"PaymentToken", "pt"}};
    struct Case {
        json records;
        std::string error;
    };
    for (const Case& c : {Case{{Record(0, {{"Lastname", "ok"}}), Record(id + 100, {})}, "Bib not found"},
                          Case{{Record(0, {{"Contest", 3}})}, "contest 3 not found"},
                          Case{{Record(id, {{"Voucher", "WINTER"}})}, "voucher WINTER not found"}}) {
        json body = paid;
        body["Records"] = c.records;
        auto r = Run(body, true);
        ASSERT_FALSE(r) << c.records.dump();
        EXPECT_EQ(r.error().Text(), c.error);
        EXPECT_EQ(errors::No(r.error()), -400);
    }
    EXPECT_TRUE(pay->calls.empty());
    EXPECT_EQ(writeJobs, 0);
    EXPECT_EQ(E().Participants->Count(), 1);

    // Without payment the save goes as it always did: what comes before the unknown ID is saved.
    auto r = Run({{"Records", {Record(0, {{"Lastname", "first"}}), Record(id + 100, {})}}}, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "Bib not found");
    EXPECT_EQ(E().Participants->Count(), 2);
}

TEST_F(RegistrationTest, FailedCaptureSavesNothingAndItsIDsStayReserved) {
    AddContest(1, "10 km");
    pay->refuse = errors::New("card declined", errors::ErrNo{402});
    auto r = Run({{"PaymentToken", "pt"}, {"Records", {Record(0, {{"Lastname", "A"}})}}}, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "card declined");
    EXPECT_EQ(errors::No(r.error()), 402);
    EXPECT_EQ(E().Participants->Count(), 0);
    EXPECT_EQ(writeJobs, 0);
    ASSERT_EQ(pay->calls.size(), 1u);
    const std::int64_t reserved = pay->calls[0].ids.at(0);

    Answer({{"Records", {Record(0, {{"Lastname", "B"}})}}}, true);
    EXPECT_GT(ByBib(1).ID, reserved);
}

TEST_F(RegistrationTest, FailureAfterTheCaptureSaysThePaymentWasTakenAndLogsWhatReconcilesIt) {
    lib::testsupport::CapturedLog log{lib::log::Level::Error};
    AddContest(1, "10 km");
    const PartID gone = AddParticipant(1, 1);
    const std::int64_t goneID = *E().Participants->IDByPID(gone);
    pay->answer.OPJSONs = std::vector<std::string>{"{}", "{}"};
    // Deleted after the checks, while the payment service works.
    pay->during = [&] { ASSERT_TRUE(E().Participants->Delete({gone})); };
    auto r = Run({{"DataToken", "secret-data"},
                  {"PaymentToken", "secret-pay"},
                  {"Records", {Record(0, {{"Lastname", "A"}}), Record(goneID, {})}}},
                 true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "payment captured, but the registration was not saved: Bib not found");
    EXPECT_EQ(errors::No(r.error()), -400);
    const std::int64_t newID = pay->calls.at(0).ids.at(0);
    EXPECT_EQ(ByID(newID).Lastname, "A");  // saved before the failure, as every write job keeps it
    EXPECT_TRUE(log.sink->Has("registration failed after its payment was captured")) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has(std::to_string(newID) + "," + std::to_string(goneID))) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has("OPJSONs")) << log.sink->Text();
    EXPECT_FALSE(log.sink->Has("secret-")) << log.sink->Text();
}

TEST_F(RegistrationTest, BadBodyChangesNothing) {
    auto r = reg.Request("R1", "{\"Records\":[", true, job);
    ASSERT_FALSE(r);
    EXPECT_EQ(errors::No(r.error()), -400);
    EXPECT_EQ(r.error().Text().rfind("could not unmarshall JSON: ", 0), 0u) << r.error().Text();
    EXPECT_EQ(writeJobs, 0);
}

TEST(RegistrationMapField, ExactKeyFirstThenAnyCase) {
    VariantMap m{{"Bib", variant::RInt(1)},
                 {"bib", variant::RInt(2)},
                 {"BIB", variant::RInt(3)},
                 {"City", variant::RString("x")}};
    ASSERT_NE(mapField(m, "bib"), nullptr);
    EXPECT_EQ(mapField(m, "bib")->toInt(), 2);
    ASSERT_NE(mapField(m, "bIb"), nullptr);
    EXPECT_EQ(mapField(m, "bIb")->toInt(), 3);  // the first in key order
    EXPECT_EQ(mapField(m, "Town"), nullptr);
    VariantMap exact = m;
    mapFieldDelete(exact, "bib");
    EXPECT_EQ(exact.size(), 3u);
    EXPECT_FALSE(exact.contains("bib"));
    mapFieldDelete(m, "bIB");
    EXPECT_EQ(m.size(), 1u);
}

}  // namespace
}  // namespace qelserver::events::command::registrationcmd
