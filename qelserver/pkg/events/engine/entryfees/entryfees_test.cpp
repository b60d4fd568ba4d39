// The fee engine over a real event: the fee cases of one participant, itemised lines, the re-entry
// guard, fee tests by rule, matrix cells and their cache; and over a store that fails, what memory and
// the graph hold after a change that stopped half-way.
#include "qelserver/pkg/events/engine/entryfees/entryfees.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "eventmodel/zone/zone.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/engine/dependencies/dependencytest/dependencytest.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/memdb/entitytable/test_event.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace qelserver::events::engine::entryfees {
namespace {

namespace date = eventmodel::date;
namespace zone = eventmodel::zone;
namespace errors = lib::log::errors;
using enginetest::SameValue;
using eventmodel::Date;
using eventmodel::DateTime;
using eventmodel::Voucher;
using eventmodel::VoucherType;
using eventmodel::decimal::FromInt;

Decimal dec(std::int64_t raw) { return Decimal::FromRaw(raw); }  // ten-thousandths

DateTime on(std::int64_t y, int m, int d) { return DateTime(zone::Time::FromCivil({y, m, d, 12, 0, 0, 0}), true); }

// A rule of fee for every contest, open to everyone; edit changes it.
eventmodel::EntryFee rule(Decimal fee, const std::function<void(eventmodel::EntryFee&)>& edit = {}) {
    eventmodel::EntryFee r{.Name = "Fee", .Fee = fee};
    r.DateStart = date::New(1900, 1, 1), r.DateEnd = date::New(2100, 1, 1);
    r.RegStart = date::ZeroDate, r.RegEnd = date::New(2100, 1, 1);
    if (edit) edit(r);
    return r;
}
eventmodel::EntryFee multiplying(Decimal factor, std::int64_t contest, std::int64_t orderPos = 0) {
    return rule(factor, [&](auto& r) { r.IsMultiplicator = true, r.Contest = contest, r.OrderPos = orderPos; });
}
eventmodel::EntryFee period(Decimal fee, Date from, Date to) {
    return rule(fee, [&](auto& r) { r.RegStart = from, r.RegEnd = to; });
}
Voucher voucher(VoucherType type, Decimal amount, std::string category = "", Decimal tax = {}) {
    return {.Code = "V1", .Type = type, .Amount = amount, .Tax = tax, .Category = std::move(category)};
}

class EntryFeesTest : public enginetest::EventFixture {
protected:
    void SetUp() override { AddContest(1, "10 km"); }
    EntryFees& fees() { return *E().EntryFees; }
    std::vector<std::int64_t> save(const std::vector<eventmodel::EntryFee>& rules) {
        auto ids = fees().InsertChange(rules);
        EXPECT_TRUE(ids) << ids.error().Text();
        return ids.value_or(std::vector<std::int64_t>{});
    }
    std::int64_t saveVoucher(const Voucher& v) {
        auto ids = E().Vouchers->InsertChange({v});
        EXPECT_TRUE(ids) << ids.error().Text();
        return ids ? ids->front() : 0;
    }
    PartID participant(std::int64_t bib, std::string code = "", DateTime created = on(2024, 5, 10)) {
        return AddParticipant(bib, 1, [&](eventmodel::Participant& p) {
            p.Voucher = code;
            p.Created = created;
        });
    }
};

TEST_F(EntryFeesTest, FeeCases) {
    const Date jan = date::New(2024, 1, 1), feb = date::New(2024, 2, 1), mar31 = date::New(2024, 3, 31),
               apr = date::New(2024, 4, 1), dec31 = date::New(2024, 12, 31);
    const auto threePeriods = std::vector{period(FromInt(10), jan, date::New(2024, 1, 31)),
                                          period(FromInt(20), feb, mar31), period(FromInt(30), apr, dec31)};
    struct Case {
        const char* name;
        std::vector<eventmodel::EntryFee> rules;
        std::optional<Voucher> voucher;
        Decimal total, voucherAmount, voucherTax;
    };
    const std::vector<Case> cases = {
        {"no rule applies", {rule(FromInt(30), [](auto& r) { r.Contest = 2; })}, {}, {}, {}, {}},
        {"the contest's rule comes before the multiplying rule of any contest",
         {rule(FromInt(30), [](auto& r) { r.Contest = 1, r.OrderPos = 5; }), multiplying(dec(1000), 0, 1)},
         {},
         FromInt(33),
         {},
         {}},
        {"a multiplying rule placed first multiplies 0",
         {rule(FromInt(30), [](auto& r) { r.Contest = 1, r.OrderPos = 5; }), multiplying(dec(1000), 1, 1)},
         {},
         FromInt(30),
         {},
         {}},
        {"the voucher comes off the gross total, capped by the net base",
         {rule(FromInt(100), [](auto& r) { r.Tax = dec(1900), r.Category = "A"; })},
         voucher(VoucherType::kAmount, FromInt(150), "a"),
         FromInt(19),
         FromInt(100),
         {}},
        {"the voucher's own tax comes off too",
         {rule(FromInt(100), [](auto& r) { r.Tax = dec(1900), r.Category = "A"; })},
         voucher(VoucherType::kAmount, FromInt(150), "A", dec(1900)),
         {},
         FromInt(100),
         FromInt(19)},
        {"a voucher above the total leaves 0 and no processing fee",
         {rule(FromInt(20)), rule(FromInt(2), [](auto& r) { r.Contest = -1; })},
         voucher(VoucherType::kAmount, FromInt(50)),
         {},
         FromInt(20),
         {}},
        {"a processing fee on the total rounds",
         {rule(dec(801000)), multiplying(dec(500), -1)},
         {},
         dec(841100),
         {},
         {}},
        {"processing fees never see each other",
         {rule(FromInt(100)), multiplying(dec(1000), -1), multiplying(dec(1000), -1, 1)},
         {},
         FromInt(120),
         {},
         {}},
        {"a percentage voucher rounds",
         {rule(dec(333300))},
         voucher(VoucherType::kPercent, FromInt(10)),
         FromInt(30),
         dec(33300),
         {}},
        {"the earliest price", threePeriods, voucher(VoucherType::kEarliestFees, {}), FromInt(10), FromInt(20), {}},
        {"the previous period's price",
         threePeriods,
         voucher(VoucherType::kLatestEarlierFees, {}),
         FromInt(20),
         FromInt(10),
         {}},
        {"an unknown voucher type takes nothing",
         {rule(FromInt(30))},
         voucher(VoucherType{7}, FromInt(10)),
         FromInt(30),
         {},
         {}},
        {"a voucher of another category takes nothing",
         {rule(FromInt(30), [](auto& r) { r.Category = "A"; })},
         voucher(VoucherType::kAmount, FromInt(10), "B"),
         FromInt(30),
         {},
         {}},
        {"category parts are not trimmed",
         {rule(FromInt(10), [](auto& r) { r.Category = " b"; }), rule(FromInt(20), [](auto& r) { r.Category = "b"; })},
         voucher(VoucherType::kAmount, FromInt(100), "a, b"),
         FromInt(20),
         FromInt(10),
         {}},
        {"a rule without category is not reduced by a voucher with one",
         {rule(FromInt(10))},
         voucher(VoucherType::kAmount, FromInt(5), "A"),
         FromInt(10),
         {},
         {}},
        {"a voucher for another contest is none",
         {rule(FromInt(10))},
         [] {
             auto v = voucher(VoucherType::kAmount, FromInt(5));
             v.Contests = std::vector<std::int64_t>{2};
             return v;
         }(),
         FromInt(10),
         {},
         {}},
    };
    std::int64_t bib = 0;
    for (const auto& c : cases) {
        const auto ids = save(c.rules);
        const std::int64_t voucherID = c.voucher ? saveVoucher(*c.voucher) : 0;
        const PartID p = participant(++bib, c.voucher ? "v1" : "");
        const Fees got = fees().CalculateFees({p}, false, nullptr);
        EXPECT_EQ(got.Total->Values()[0], c.total) << c.name;
        EXPECT_EQ(got.VoucherAmount->Values()[0], c.voucherAmount) << c.name;
        EXPECT_EQ(got.VoucherTax->Values()[0], c.voucherTax) << c.name;
        for (const auto id : ids) EXPECT_TRUE(fees().Delete(id)) << c.name;
        if (voucherID) {
            EXPECT_TRUE(E().Vouchers->Delete({voucherID}));
        }
    }
    const Fees none = fees().CalculateFees({}, false, nullptr);
    EXPECT_EQ(none.Total->Len() + none.VoucherAmount->Len() + none.VoucherTax->Len() + none.VoucherRate->Len(), 0);
}

// "ID Name Fee Field Tax Multiplication ContestID" of each line.
std::vector<std::string> texts(const std::vector<EntryFeeItem>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        out.push_back(std::to_string(l.ID) + " " + l.Name + " " + l.Fee.ToString() + " " + l.Field + " " +
                      l.Tax.ToString() + " " + l.Multiplication.ToString() + " " + std::to_string(l.ContestID));
    }
    return out;
}

TEST_F(EntryFeesTest, ItemisedLines) {
    const auto ids =
        save({rule(FromInt(100), [](auto& r) { r.Name = "Start", r.Tax = dec(1900), r.Category = "A"; }),
              rule(FromInt(4), [](auto& r) { r.Name = "Shirt", r.Multiplication = "Bib", r.Category = "A"; }),
              rule(dec(500),
                   [](auto& r) { r.Name = "Service", r.Contest = -1, r.IsMultiplicator = true, r.Tax = dec(700); })});
    saveVoucher(voucher(VoucherType::kAmount, FromInt(50), "A", dec(750)));
    auto lines = fees().EntryFeeDetailed(participant(2, "v1"), nullptr);
    ASSERT_TRUE(lines) << lines.error().Text();
    const auto id = [&](int i) { return std::to_string(ids[std::size_t(i)]); };
    // 100 + 19 + 8 = 127, less 50 and its tax 3.75: 73.25; the service fee is round(73.25 x 0.05) = 3.66.
    EXPECT_EQ(texts(*lines), (std::vector<std::string>{id(0) + " Start 100  0.19 0 0", "0 #TAX#0.19 19  0 0 0",
                                                       id(1) + " Shirt 8  0 2 0", "0 #VOUCHER#V1 -50  0.075 0 0",
                                                       "0 #TAX#0.075 -3.75  0 0 0", id(2) + " Service 3.66  0.07 0 -1",
                                                       "0 #TAX#0.07 0.2562  0 0 -1"}));

    // A voucher that reduces nothing still shows, without a tax line.
    saveVoucher(
        {.Code = "OTHER", .Type = VoucherType::kAmount, .Amount = FromInt(5), .Tax = dec(1900), .Category = "B"});
    lines = fees().EntryFeeDetailed(participant(3, "other"), nullptr);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 6u);
    EXPECT_EQ(texts(*lines)[3], "0 #VOUCHER#OTHER 0  0.19 0 0");
    EXPECT_EQ(texts(*lines)[4], id(2) + " Service 6.55  0.07 0 -1");  // round(131 x 0.05)

    // Several at once: each participant's own lines, its own voucher included.
    const PartIDList several{participant(5, "v1"), participant(4), participant(6, "other")};
    auto each = fees().EntryFeeDetailedMulti(several, nullptr);
    ASSERT_TRUE(each) << each.error().Text();
    ASSERT_EQ(each->size(), 3u);
    EXPECT_EQ(texts((*each)[0])[3], "0 #VOUCHER#V1 -50  0.075 0 0");
    for (std::size_t i = 0; i < several.size(); ++i) {
        EXPECT_EQ(texts((*each)[i]), texts(*fees().EntryFeeDetailed(several[i], nullptr))) << i;
    }
}

TEST_F(EntryFeesTest, ParticipantsInARowGetTheirOwnLines) {
    // Rules without fields: the lines of one participant serve the next only while contest, date of
    // birth, registration day and voucher stay the same.
    AddContest(2, "5 km");
    save({rule(FromInt(10), [](auto& r) { r.Contest = 1; }), rule(FromInt(20), [](auto& r) { r.Contest = 2; }),
          rule(FromInt(5), [](auto& r) { r.Name = "Junior", r.DateStart = date::New(2010, 1, 1); }),
          period(FromInt(3), date::New(2024, 6, 1), date::New(2024, 12, 31))});
    saveVoucher(voucher(VoucherType::kAmount, FromInt(4)));
    const auto born = [](Date d) {
        return [d](eventmodel::Participant& p) { p.DateOfBirth = d, p.Created = on(2024, 5, 10); };
    };
    // Plain participants alternate with ones that differ from them in one of those four.
    const PartIDList row{participant(1),
                         participant(2),
                         AddParticipant(3, 2, born({})),
                         participant(4),
                         AddParticipant(5, 1, born(date::New(1990, 3, 4))),
                         participant(6),
                         participant(7, "", on(2024, 7, 1)),
                         participant(8),
                         participant(9, "v1"),
                         participant(10)};
    auto each = fees().EntryFeeDetailedMulti(row, nullptr);
    ASSERT_TRUE(each) << each.error().Text();
    ASSERT_EQ(each->size(), row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        EXPECT_EQ(texts((*each)[i]), texts(*fees().EntryFeeDetailed(row[i], nullptr))) << i;
        if (i % 2 == 1) {
            EXPECT_EQ(texts((*each)[i]), texts((*each)[0])) << i;
        } else if (i > 0) {
            EXPECT_NE(texts((*each)[i]), texts((*each)[0])) << i;
        }
    }
}

TEST_F(EntryFeesTest, RuleFieldsReadingFeesSeeTheGuard) {
    // The second rule asks for the fee being calculated (0: does not apply); the third asks for the
    // basic fee inside the full calculation, which the other guard lets through.
    save({rule(FromInt(10)), rule(FromInt(5), [](auto& r) { r.Field = "EntryFee", r.Operator = ">", r.Value = "0"; }),
          rule(FromInt(7), [](auto& r) { r.Field = "BasicFee", r.Operator = "=", r.Value = "10"; })});
    const PartID p = participant(1);
    EXPECT_TRUE(SameValue(Value("EntryFee", p), eventmodel::variant::RDecimal(FromInt(17))));
    EXPECT_TRUE(SameValue(Value("BasicFee", p), eventmodel::variant::RDecimal(FromInt(10))));
    auto lines = fees().EntryFeeDetailed(p, nullptr);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 2u);
}

TEST_F(EntryFeesTest, HasEntryFeeTestsTheGivenRule) {
    const auto ids = save({rule({}, [](auto& r) { r.Field = "Bib", r.Operator = ">", r.Value = "1"; }),
                           rule(FromInt(3), [](auto& r) { r.Contest = -1; })});
    const PartID one = participant(1), two = participant(2);
    auto got =
        fees().HasEntryFee({one, two, two, two}, std::vector<std::int64_t>{ids[0], ids[0], ids[1], 999}, nullptr);
    // A fee of 0 still counts; a processing fee only for contest -1; an unknown rule is false.
    EXPECT_EQ(got->Values(), (std::vector<std::uint8_t>{0, 1, 0, 0}));
}

TEST_F(EntryFeesTest, MatrixCellsAndTheirCache) {
    const auto ids =
        save({rule(FromInt(20), [](auto& r) { r.Name = "Start", r.Tax = dec(-1900); }),
              rule(FromInt(5), [](auto& r) { r.Name = "Medal", r.Multiplication = "Bib"; }),
              rule(dec(1000), [](auto& r) { r.Name = "Service", r.Contest = -1, r.IsMultiplicator = true; })});
    saveVoucher(voucher(VoucherType::kAmount, FromInt(5)));
    participant(1, "v1");
    participant(2);
    const auto cell = [&](std::int64_t row, Decimal column) {
        return fees().EntryFeeMatrixValue("[Contest]=1", row, column, nullptr);
    };
    using eventmodel::variant::RDecimal;
    using eventmodel::variant::RInt;
    using eventmodel::variant::RString;
    // Lines: totals; Start 2 x 20; Medal 5 with quantities 1 + 2 (one unit price); the voucher -5; the
    // service fee on 20 + 5 - 5 = 20 and on 20 + 10 = 30, so two unit prices, 2 and 3.
    struct Case {
        std::int64_t row;
        Decimal column;
        Variant want;
    };
    const std::vector<Case> cases = {
        {0, FromInt(4), RDecimal(FromInt(20 + 20 + 5 + 10 - 5 + 2 + 3))},
        {0, FromInt(1), RDecimal(FromInt(2 + 3 + 1 + 1 + 1))},
        {1, FromInt(2), RString("Start")},
        {1, FromInt(6), RInt(ids[0])},
        {2, dec(25000), RString("Medal")},  // column 2.5 is column 2
        {3, FromInt(3), RDecimal(FromInt(-5))},
        {3, FromInt(2), RString("Voucher")},
        {4, FromInt(3), RDecimal(FromInt(2))},
        {5, FromInt(4), RDecimal(FromInt(3))},
        {-1, FromInt(0), RDecimal(dec(63900))},  // round(40 x 0.19 / 1.19) = 6.39
        {-1, dec(1900), RDecimal(dec(63900))},   // the rate -0.19 answers to 0.19
        {-1, dec(700), RDecimal({})},
        {6, FromInt(1), Variant{}},
        {1, FromInt(7), Variant{}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(SameValue(cell(c.row, c.column), c.want)) << "row " << c.row << " column " << c.column.ToString();
    }

    // A participant stored behind the engine's back is not seen while the counter stays; one added
    // through the engine is, and so are changed rules and vouchers.
    auto rec = E().Tables().Participants().NewParticipantModel();
    ASSERT_TRUE(rec);
    rec->Bib = 9, rec->Contest = 1, rec->Created = on(2024, 5, 10);
    ASSERT_TRUE(E().Tables().Participants().Add(std::make_shared<eventmodel::Participant>(*rec)));
    EXPECT_TRUE(SameValue(cell(1, FromInt(1)), RDecimal(FromInt(2))));
    E().ModJobIDs->IncModJobID(false);
    EXPECT_TRUE(SameValue(cell(1, FromInt(1)), RDecimal(FromInt(3))));
    participant(4);
    EXPECT_TRUE(SameValue(cell(1, FromInt(1)), RDecimal(FromInt(4))));
    auto start = rule(FromInt(25), [&](auto& r) { r.ID = ids[0], r.Name = "Start"; });
    save({start});
    EXPECT_TRUE(SameValue(cell(1, FromInt(3)), RDecimal(FromInt(25))));
    saveVoucher(voucher(VoucherType::kAmount, FromInt(7)));  // a second V1 after the first: the first still wins
    ASSERT_TRUE(E().Vouchers->Delete({1}));
    EXPECT_TRUE(SameValue(cell(3, FromInt(3)), RDecimal(FromInt(-7))));
}

TEST_F(EntryFeesTest, CalculationsSeeWholeRuleSetsWhileRulesChange) {
    const auto ids = save({rule(FromInt(10))});
    const PartID p = participant(1);
    (void)fees().CalculateFees({p}, false, nullptr);  // loaded before the readers start
    std::atomic<int> calculated{0}, odd{0};
    lib::testsupport::Gate start;
    lib::testsupport::Threads threads;
    for (int t = 0; t < 2; ++t) {
        threads.Start([&](std::stop_token st) {
            start.Wait(st);
            while (!st.stop_requested()) {
                const Decimal total = fees().CalculateFees({p}, false, nullptr).Total->Values()[0];
                if (total != FromInt(10) && total != FromInt(20)) ++odd;
                ++calculated;
            }
        });
    }
    start.Open();
    for (int i = 0; i < 20; ++i) save({rule(FromInt(i % 2 ? 10 : 20), [&](auto& r) { r.ID = ids[0]; })});
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return calculated.load() > 20; }, "the readers calculating"));
    threads.StopAndJoin();
    EXPECT_EQ(odd.load(), 0);
}

// ---- a store that fails ----

class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    int failFeeSaveAt = 0, feeSaves = 0;  // the call that fails (0: none)
    bool failFeeDelete = false;
    Result<std::int64_t> EntryFeeCreateOrUpdate(const eventmodel::EntryFee& f) override {
        if (++feeSaves == failFeeSaveAt) return std::unexpected(errors::New("disk full"));
        return SQLite::EntryFeeCreateOrUpdate(f);
    }
    Result<void> EntryFeeDelete(std::int64_t id) override {
        if (failFeeDelete) return std::unexpected(errors::New("disk full"));
        return SQLite::EntryFeeDelete(id);
    }
};

// Every handle's contest is 3; the other participant fields are unknown to this registry.
class ContestThree final : public fields::Handler {
public:
    struct Column final : fields::LeafField {
        fields::FieldPtr Copy() const override { return std::make_shared<Column>(); }
        fields::RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
            return eventmodel::variant::lists::IntList::FromValues(std::vector<std::int64_t>(pids.size(), 3));
        }
        std::string ToString(bool, int) const override { return "Contest"; }
    };
    fields::FieldPtr GetField(std::string_view text, fields::IsFieldMode, fields::GetFieldEnv*) const override {
        return text == "Contest" ? std::make_shared<Column>() : nullptr;
    }
};

class FailingStoreTest : public memdb::entitytable::TestEvent<FlakyStore> {
protected:
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        registry.AddHandler(std::make_shared<ContestThree>(), fields::IsFieldMode::kAll, false);
        auto st = memdb::settings::Settings::NewSettings(db(), aug(), "", clock());
        ASSERT_TRUE(st) << st.error().Text();
        settingsStore = std::move(*st);
        mids = modjobids::NewModJobIDs(aug(), graph.Listeners(), *settingsStore, clock());
        feeStore.emplace(db(), aug(), clock());
        voucherStore.emplace(db(), aug(), clock());
        vouchers.emplace(*voucherStore, graph);
        fees.emplace(registry, *feeStore, graph, *vouchers, *mids, *dlm);
        feeReader.emplace(fees->EntityID());
        voucherReader.emplace(vouchers->EntityID());
        graph.RegisterEntity("FeeReader", "", *feeReader);
        graph.RegisterEntity("VoucherReader", "", *voucherReader);
        graph.Solve();
    }
    void TearDown() override {
        fees.reset();
        vouchers.reset();
        TestEvent::TearDown();
    }
    // The updates the readers got since the last call.
    std::vector<PartIDList> solved(dependencies::dependencytest::Reader& r) {
        r.updates.clear();
        graph.Solve();
        return r.updates;
    }
    Decimal fee() { return fees->CalculateFees({1}, false, nullptr).Total->Values()[0]; }

    memdb::gen::gentest::NoParticipants participants;
    memdb::gen::PartIDs pids{participants};
    fields::Fields registry{aug(), pids};
    Dependencies graph{registry, aug()};
    std::unique_ptr<memdb::settings::Settings> settingsStore;
    std::unique_ptr<modjobids::ModJobIDs> mids;
    std::unique_ptr<fields::DeadlockMap> dlm = fields::NewDeadlockMap();
    std::optional<Store> feeStore;
    std::optional<memdb::vouchers::Vouchers> voucherStore;
    std::optional<vouchers::Vouchers> vouchers;
    std::optional<EntryFees> fees;
    std::optional<dependencies::dependencytest::Reader> feeReader, voucherReader;
};

TEST_F(FailingStoreTest, RulesSavedBeforeAFailureAreSortedAndSignalled) {
    ASSERT_TRUE(fees->InsertChange({multiplying(dec(1000), 0, 5)}));
    EXPECT_EQ(solved(*feeReader), (std::vector<PartIDList>{{0}}));
    db().failFeeSaveAt = db().feeSaves + 2;
    auto ids = fees->InsertChange({rule(FromInt(30), [](auto& r) { r.OrderPos = 1; }), rule(FromInt(99))});
    ASSERT_FALSE(ids);
    EXPECT_EQ(ids.error().Text(), "could not save entry fee: disk full");
    // The rule saved first is charged, in rule order: 30 before the multiplying rule, 33.
    EXPECT_EQ(fee(), FromInt(33));
    EXPECT_EQ(solved(*feeReader), (std::vector<PartIDList>{{0}}));
    // A failure on the first record changed nothing and tells nobody.
    db().failFeeSaveAt = db().feeSaves + 1;
    EXPECT_FALSE(fees->InsertChange({rule(FromInt(99))}));
    EXPECT_EQ(solved(*feeReader), std::vector<PartIDList>{});
    EXPECT_EQ(fee(), FromInt(33));
}

TEST_F(FailingStoreTest, DeleteAndContestListenersKeepCalculatorsWithTheTable) {
    const auto ids = fees->InsertChange({rule(FromInt(30), [](auto& r) { r.Contest = 3; }), rule(FromInt(5))});
    ASSERT_TRUE(ids);
    ASSERT_EQ(fee(), FromInt(35));
    (void)solved(*feeReader);

    const auto missing = fees->Delete(999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "entry fee 999 not found");
    EXPECT_EQ(errors::No(missing.error()), -404);
    db().failFeeDelete = true;
    EXPECT_FALSE(fees->Delete((*ids)[1]));
    EXPECT_FALSE(fees->OnContestDeleted(3));
    EXPECT_EQ(fee(), FromInt(35));  // nothing left the table, nothing left the calculation
    EXPECT_EQ(solved(*feeReader), std::vector<PartIDList>{});

    db().failFeeDelete = false;
    ASSERT_TRUE(fees->OnContestIDChanged(3, 7));
    EXPECT_EQ(fee(), FromInt(5));  // contest 3's rule now belongs to 7
    ASSERT_TRUE(fees->OnContestIDChanged(7, 3));
    ASSERT_TRUE(fees->OnContestDeleted(3));
    EXPECT_EQ(fee(), FromInt(5));
    ASSERT_TRUE(fees->Delete((*ids)[1]));
    EXPECT_EQ(fee(), FromInt(0));
    EXPECT_EQ(solved(*feeReader), (std::vector<PartIDList>{{0}}));
}

}  // namespace
}  // namespace qelserver::events::engine::entryfees
