#include "qelserver/pkg/events/command/invoices/invoices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "lib/gofmt/gofmt.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/memdb/participants/participant/participant.h"

namespace qelserver::events::command::invoices {
namespace {

namespace errors = lib::log::errors;
namespace participant = memdb::participants::participant;
using eventmodel::decimal::Decimal;
using eventmodel::decimal::FromInt;
using eventmodel::invoice::Invoice;
using eventmodel::invoice::SourceItem;
using eventmodel::variant::RDate;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;
using eventmodel::zone::Time;
using memdb::gen::PartID;

class InvoicesCmdTest : public engine::enginetest::EventFixture {
protected:
    InvoicesCmdTest() {
        SetSetting("EventCurrency", RString("EUR"));
        SetSetting("EventTimeZone", RString("UTC"));
        AddContest(1, "10 km");
        AddContest(2, "5 km");
    }

    // A fee for every participant, or for those whose field has the value.
    void AddFee(std::int64_t id, std::string name, std::int64_t fee, std::string field = "", std::string value = "",
                Decimal tax = {}) {
        eventmodel::EntryFee f;
        f.ID = id, f.Name = std::move(name), f.Fee = FromInt(fee), f.Tax = tax, f.OrderPos = id;
        f.Field = std::move(field), f.Value = std::move(value);
        f.DateStart = eventmodel::date::New(1900, 1, 1), f.DateEnd = eventmodel::date::New(2100, 1, 1);
        f.RegStart = eventmodel::date::ZeroDate, f.RegEnd = eventmodel::date::New(2100, 1, 1);
        auto r = E().EntryFees->InsertChange({f});
        ASSERT_TRUE(r) << r.error().Text();
    }
    PartID Add(std::int64_t bib, std::string lastname, std::string city, std::int64_t contest = 1,
               std::string club = "") {
        return AddParticipant(bib, contest,
                              [&](eventmodel::Participant& p) { p.Lastname = lastname, p.City = city, p.Club = club; });
    }
    void Set(PartID pid, participant::SubField field, std::string value) {
        auto r = E().Participants->UpdateParticipant(pid, {{field, RString(std::move(value))}}, true, false, job);
        ASSERT_FALSE(r.error) << r.error.Text();
        Solve();
    }
    std::int64_t IDOf(PartID pid) { return E().Participants->IDByPID(pid).value_or(0); }

    static Settings Basic() {
        Settings s;
        s.NumberScheme = "R-[yyyy]-0001";
        s.ReceiverFieldName = "[Lastname]";
        s.ReceiverFieldCity = "[City]";
        return s;
    }

    std::vector<WithDetails> Preview(const Settings& s, std::string_view filter = "") {
        auto r = invoices.Preview(filter, s);
        EXPECT_TRUE(r) << r.error().Text();
        return r ? r->AllDetails() : std::vector<WithDetails>{};
    }
    void Create(const Settings& s, std::string_view filter = "") {
        Error err = invoices.Create(filter, job, s);
        ASSERT_FALSE(err) << err.Text();
    }
    std::vector<WithSum> Stored() {
        auto r = invoices.Get(nullptr);
        EXPECT_TRUE(r) << r.error().Text();
        return r ? *r : std::vector<WithSum>{};
    }
    std::vector<std::int64_t> StoredIDs() {
        std::vector<std::int64_t> ids;
        for (const WithSum& w : Stored()) ids.push_back(w.Invoice->ID);
        return ids;
    }
    static std::vector<std::string> Numbers(const std::vector<WithDetails>& list) {
        std::vector<std::string> out;
        for (const auto& w : list) out.push_back(w.Invoice->Number);
        return out;
    }
    std::vector<std::string> StoredNumbers() {
        std::vector<std::string> out;
        for (const WithSum& w : Stored()) out.push_back(w.Invoice->Number);
        return out;
    }
    // "Entry 30" for a charge, "-Entry 30" for a credit, each with the participant's bib in front.
    static std::vector<std::string> Lines(const WithDetails& w) {
        std::vector<std::string> out;
        for (const SourceItem& s : w.SourceItems.value_or(std::vector<SourceItem>{})) {
            out.push_back(std::string(s.Credit ? "-" : "") + s.EntryFeeName + " " + s.Amount.ToString());
        }
        return out;
    }

    jobsync::StoreTransaction tx{E().Tables().DB()};
    std::atomic<int> settingsWrites{0};
    jobsync::Sync sync{tx, [this](const QELJob&, bool settingsChanged) {
                           Solve();
                           if (settingsChanged) ++settingsWrites;
                       }};
    Time now = Time::FromCivil({2025, 3, 15, 10, 0, 0, 0});
    Invoices invoices{E(), sync, [this] { return now; }};
    QELJob job;
};

// ---- numbers ----

TEST_F(InvoicesCmdTest, DatePlaceholders) {
    struct Case {
        const char* scheme;
        const char* zone;
        const char* eventDate;  // empty: unset
        const char* want;
    } cases[] = {
        {"R-[yyyy]-[mm]-0001", "UTC", "", "R-2025-12-0001"},
        {"[yyyy][yyyy]/[mm]", "UTC", "", "20252025/12"},
        // Half past midnight in Berlin is already the new year there.
        {"R-[yyyy]-[mm]-0001", "Europe/Berlin", "", "R-2026-01-0001"},
        {"E-[YYYY]-[MM]-01", "UTC", "2024-06-08", "E-2024-06-01"},
        {"E-[YYYY]-[MM]-01", "UTC", "", "E-1899-12-01"},
        {"[yyyy]-[YYYY]-[mm]-[MM]-[Yyyy]", "UTC", "2024-06-08", "2025-2024-12-06-[Yyyy]"},
        {"plain-7", "UTC", "", "plain-7"},
    };
    now = Time::FromCivil({2025, 12, 31, 23, 30, 0, 0});
    for (const Case& c : cases) {
        SetSetting("EventTimeZone", RString(c.zone));
        if (*c.eventDate) {
            SetSetting("EventDate", RDate(*eventmodel::date::ParseISO(c.eventDate)));
        } else {
            (void)E().Settings->Delete("EventDate", 0, 0);
        }
        auto r = invoices.ReplaceDatePlaceholders(c.scheme);
        ASSERT_TRUE(r) << c.scheme << ": " << r.error().Text();
        EXPECT_EQ(*r, c.want) << c.scheme << " in " << c.zone;
    }
}

TEST_F(InvoicesCmdTest, NumbersOfARunSkipStoredOnes) {
    for (std::int64_t bib = 1; bib <= 3; ++bib) Add(bib, "Runner" + std::to_string(bib), "Bonn");
    AddFee(1, "Entry", 30);
    struct Case {
        const char* scheme;
        std::vector<std::string> stored;  // numbers already given
        std::vector<std::string> want;    // empty: wantError
        const char* wantError;
    } cases[] = {
        {"R-[yyyy]-0001", {"R-2025-0001", "R-2025-0003"}, {"R-2025-0002", "R-2025-0004", "R-2025-0005"}, ""},
        {"X099", {}, {"X099", "X100", "X101"}, ""},
        {"A9", {"A9"}, {"A10", "A11", "A12"}, ""},
        {"NODIGITS", {}, {}, "invalid invoice number format"},
        {"N99999999999999999999", {}, {}, "invalid numeric part"},
    };
    for (const Case& c : cases) {
        std::vector<std::int64_t> made;
        for (const std::string& n : c.stored) {
            Invoice inv;
            inv.Number = n, inv.PID = 999, inv.Date = eventmodel::date::New(2025, 1, 1);
            auto id = E().Invoices().Add(inv, {SourceItem{.PID = 999, .EntryFeeID = 1, .EntryFeeName = "Entry"}});
            ASSERT_TRUE(id) << id.error().Text();
            made.push_back(*id);
        }
        Settings s = Basic();
        s.NumberScheme = c.scheme;
        auto r = invoices.Preview("", s);
        if (c.want.empty()) {
            ASSERT_FALSE(r) << c.scheme;
            EXPECT_TRUE(r.error().Text().starts_with(c.wantError)) << c.scheme << ": " << r.error().Text();
            EXPECT_EQ(errors::No(r.error()), -400);
        } else {
            ASSERT_TRUE(r) << c.scheme << ": " << r.error().Text();
            EXPECT_EQ(Numbers(r->AllDetails()), c.want) << c.scheme;
        }
        ASSERT_TRUE(E().Invoices().Delete(made));
    }
}

TEST_F(InvoicesCmdTest, ALongRunKeepsTheReceiversOrder) {
    // Enough receivers for the lines to be made in several chunks at once.
    constexpr std::int64_t kMany = 700;
    const auto pids = AddParticipants(kMany, 1, 1);
    AddFee(1, "Entry", 30);
    Settings s = Basic();
    s.NumberScheme = "R-0001";
    s.ReceiverFieldName = "[Bib]";
    auto list = Preview(s);
    ASSERT_EQ(list.size(), std::size_t(kMany));
    for (std::size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(list[i].Invoice->PID, IDOf(pids[i])) << i;
        ASSERT_EQ(list[i].Invoice->Number, lib::gofmt::Sprintf("R-%04d", i + 1)) << i;
        ASSERT_EQ(Lines(list[i]), std::vector<std::string>{"Entry 30"}) << i;
    }
}

TEST_F(InvoicesCmdTest, ManyReceiversGroupDropAndNumberInOrder) {
    // Enough receivers for the lines, invoices and numbers to come in several chunks and runs at once:
    // receivers share an invoice by bib modulo 1300, contest 2 pays nothing, so the invoices of bibs
    // 501..800 have no lines and drop out between the others; two numbers are held, one of them the
    // first of a run of numbers.
    struct Batch {
        std::int64_t count, contest, firstBib;
    } batches[] = {{500, 1, 1}, {300, 2, 501}, {1000, 1, 801}, {300, 2, 1801}, {500, 1, 2101}};
    std::vector<PartID> byBib(2601);
    std::vector<std::int64_t> contestOf(2601);
    for (const Batch& b : batches) {
        const auto pids = AddParticipants(b.count, b.contest, b.firstBib);
        for (std::int64_t i = 0; i < b.count; ++i)
            byBib[b.firstBib + i] = pids[i], contestOf[b.firstBib + i] = b.contest;
    }
    AddFee(1, "Entry", 30, "[Contest]", "1");
    for (const char* held : {"R-0257", "R-0300"}) {
        Invoice inv;
        inv.Number = held, inv.PID = 999999, inv.Date = eventmodel::date::New(2025, 1, 1);
        ASSERT_TRUE(E().Invoices().Add(inv, {SourceItem{.PID = 999999, .EntryFeeID = 9, .EntryFeeName = "Old"}}));
    }
    Settings s = Basic();
    s.NumberScheme = "R-0001";
    s.ReceiverFieldName = "[Bib]%1300";

    // What it must be, worked out one receiver after the other.
    struct Want {
        std::int64_t pid;
        std::string number;
        std::vector<std::int64_t> linePIDs;
    };
    std::vector<Want> want;
    std::vector<std::int64_t> keyOf(1300, -1);  // key -> index in want, or -1
    std::vector<std::vector<std::int64_t>> lineBibs;
    for (std::int64_t bib = 1; bib <= 2600; ++bib) {
        const std::int64_t key = bib % 1300;
        if (keyOf[key] < 0)
            keyOf[key] = std::int64_t(lineBibs.size()), lineBibs.emplace_back(), want.push_back({bib, "", {}});
        if (contestOf[bib] == 1) lineBibs[keyOf[key]].push_back(bib);
    }
    std::vector<Want> kept;
    std::int64_t n = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (lineBibs[i].empty()) continue;
        do ++n;
        while (n == 257 || n == 300);
        Want w{IDOf(byBib[want[i].pid]), lib::gofmt::Sprintf("R-%04d", n), {}};
        for (std::int64_t bib : lineBibs[i]) w.linePIDs.push_back(IDOf(byBib[bib]));
        kept.push_back(std::move(w));
    }
    ASSERT_EQ(kept.size(), 1000u);

    auto list = Preview(s);
    ASSERT_EQ(list.size(), kept.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(list[i].Invoice->PID, kept[i].pid) << i;
        ASSERT_EQ(list[i].Invoice->Number, kept[i].number) << i;
        ASSERT_EQ(list[i].Invoice->PaymentTerms.Reference, kept[i].number) << i;
        std::vector<std::int64_t> linePIDs;
        for (const SourceItem& line : *list[i].SourceItems) linePIDs.push_back(line.PID);
        ASSERT_EQ(linePIDs, kept[i].linePIDs) << i;
    }
}

// ---- receivers ----

TEST_F(InvoicesCmdTest, ReceiversWithOneKeyShareAnInvoice) {
    // One participant field per part of the key, with the value both share; in each round b differs
    // from a in exactly one of them.
    struct KeyField {
        participant::SubField field;
        std::string Settings::*expression;
        const char* shared;
    } keyFields[] = {
        {participant::kClub, &Settings::ReceiverFieldCompany, ""},
        {participant::kLastname, &Settings::ReceiverFieldName, "Smith"},
        {participant::kStreet, &Settings::ReceiverFieldAddressLine1, ""},
        {participant::kComment, &Settings::ReceiverFieldAddressLine2, ""},
        {participant::kCity, &Settings::ReceiverFieldCity, "Bonn"},
        {participant::kZIP, &Settings::ReceiverFieldZIP, ""},
        {participant::kState2, &Settings::ReceiverFieldState, ""},
        {participant::kForeignKey, &Settings::ReceiverFieldCountry, "276"},
        {participant::kEmail, &Settings::ReceiverFieldTaxID, ""},
        {participant::kPhone, &Settings::ReceiverFieldVATID, ""},
        {participant::kRegNo, &Settings::ReceiverFieldReference, ""},
    };
    Settings s = Basic();
    const char* names[] = {"[Club]",   "[Lastname]",   "[Street]", "[Comment]", "[City]", "[ZIP]",
                           "[State2]", "[ForeignKey]", "[Email]",  "[Phone]",   "[RegNo]"};
    for (std::size_t i = 0; i < std::size(keyFields); ++i) s.*keyFields[i].expression = names[i];
    AddFee(1, "Entry", 30);
    const PartID a = Add(1, "Smith", "Bonn");
    const PartID b = Add(2, "Smith", "Bonn");
    for (PartID p : {a, b}) Set(p, participant::kForeignKey, "276");

    auto shared = Preview(s);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].Invoice->PID, IDOf(a));
    EXPECT_EQ(shared[0].Invoice->Receiver.Country, 276);
    EXPECT_EQ(Lines(shared[0]), (std::vector<std::string>{"Entry 30", "Entry 30"}));
    EXPECT_EQ((*shared[0].SourceItems)[1].PID, IDOf(b));

    for (const KeyField& k : keyFields) {
        Set(b, k.field, k.field == participant::kForeignKey ? "40" : "other");
        EXPECT_EQ(Preview(s).size(), 2u) << s.*k.expression << " differs";
        Set(b, k.field, k.shared);
    }
    EXPECT_EQ(Preview(s).size(), 1u);
}

TEST_F(InvoicesCmdTest, NoReceiverNeedsNoCurrency) {
    Add(1, "Smith", "Bonn");
    AddFee(1, "Entry", 30);
    SetSetting("EventCurrency", RString(""));
    auto none = invoices.Preview("[Bib]=99", Basic());
    ASSERT_TRUE(none) << none.error().Text();
    EXPECT_TRUE(none->empty());

    auto refused = invoices.Preview("", Basic());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "event has no currency");
    EXPECT_EQ(errors::No(refused.error()), 422);
    Error err = invoices.Create("", job, Basic());
    EXPECT_EQ(errors::No(err), 422);
    EXPECT_TRUE(Stored().empty());
}

TEST_F(InvoicesCmdTest, InvoicesCarryTheSettings) {
    const PartID a = Add(1, "Smith", "Bonn");
    AddFee(1, "Entry", 30);
    SetSetting("EventDate", RDate(eventmodel::date::New(2025, 6, 8)));
    Settings s = Basic();
    s.Issuer.Company = "Race Org", s.LegalNotes = "notes", s.EInvoice = "zugferd", s.PaymentTerms.DueDays = 14;
    auto list = Preview(s);
    ASSERT_EQ(list.size(), 1u);
    const Invoice& inv = *list[0].Invoice;
    EXPECT_EQ(inv.ID, 0);
    EXPECT_EQ(inv.PID, IDOf(a));
    EXPECT_EQ(inv.Receiver.Name, "Smith");
    EXPECT_EQ(inv.Receiver.City, "Bonn");
    EXPECT_EQ(inv.Issuer.Company, "Race Org");
    EXPECT_EQ(inv.Currency, "EUR");
    EXPECT_EQ(inv.LegalNotes, "notes");
    EXPECT_EQ(inv.EInvoice, "zugferd");
    EXPECT_EQ(inv.Date, eventmodel::date::New(2025, 3, 15));
    EXPECT_EQ(inv.PerformanceDate, eventmodel::date::New(2025, 6, 8)) << "the event date stands in";
    EXPECT_EQ(inv.PaymentTerms.DueDays, 14);
    EXPECT_EQ(inv.PaymentTerms.Reference, "R-2025-0001") << "no reference given: the number";
    EXPECT_EQ((*list[0].SourceItems)[0].ID, 0);
    EXPECT_EQ(list[0].GrossSum, FromInt(30));

    s.PaymentTerms.Reference = "EVENT-2025";
    s.PerformanceDate = eventmodel::date::New(2025, 6, 9);
    list = Preview(s);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Invoice->PaymentTerms.Reference, "EVENT-2025");
    EXPECT_EQ(list[0].Invoice->PerformanceDate, eventmodel::date::New(2025, 6, 9));
}

TEST_F(InvoicesCmdTest, PreviewShowsWhatCreateStores) {
    // The two Smiths share an invoice, whose lines are gathered; Jones has one of his own. One fee at a
    // net rate, one at a gross rate.
    Add(1, "Smith", "Bonn");
    Add(2, "Smith", "Bonn", 2);
    Add(3, "Jones", "Köln");
    AddFee(1, "Entry", 30, "", "", eventmodel::decimal::FromString("0.19").value());
    AddFee(2, "Shirt", 12, "[Contest]", "2", eventmodel::decimal::FromString("-0.07").value());
    Settings s = Basic();
    s.Issuer.Company = "Race Org";
    const std::vector<WithDetails> shown = Preview(s);
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_EQ(shown[0].SourceItems->size(), 3u);
    Create(s);
    auto stored = invoices.GetWithDetails(nullptr);
    ASSERT_TRUE(stored) << stored.error().Text();
    ASSERT_EQ(stored->size(), 2u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        WithDetails got = *(*stored)[i];
        Invoice inv = *got.Invoice;
        inv.ID = 0;
        got.Invoice = std::make_shared<const Invoice>(inv);
        for (SourceItem& item : *got.SourceItems) item.ID = 0, item.InvoiceID = 0;
        EXPECT_EQ(eventmodel::record::ToJSON(shown[i]), eventmodel::record::ToJSON(got)) << i;
    }
}

// ---- lines ----

TEST_F(InvoicesCmdTest, OnlyTheDifferenceIsInvoicedAgain) {
    const PartID a = Add(1, "Smith", "Bonn");
    Add(2, "Jones", "Köln");
    AddFee(1, "Entry", 30);
    AddFee(2, "Shirt", 15, "[Comment]", "shirt", eventmodel::decimal::FromString("0.19").value());
    Set(a, participant::kComment, "shirt");
    auto first = Preview(Basic());
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(Lines(first[0]), (std::vector<std::string>{"Entry 30", "Shirt 15"})) << "tax lines are not invoiced";
    Create(Basic());
    EXPECT_EQ(settingsWrites, 1);

    // Everything invoiced: no invoice, and no number used up.
    EXPECT_TRUE(Preview(Basic()).empty());
    const PartID c = Add(3, "Brown", "Bonn");
    auto next = Preview(Basic());
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].Invoice->PID, IDOf(c));
    EXPECT_EQ(next[0].Invoice->Number, "R-2025-0003");

    // The shirt is dropped: credited; b's fee is excluded: credited as well.
    Set(a, participant::kComment, "");
    Settings s = Basic();
    s.ExcludedEntryFees = std::vector<std::int64_t>{1};
    s.ReceiverFilter = "[Bib]<3";
    auto credits = Preview(s);
    ASSERT_EQ(credits.size(), 2u);
    EXPECT_EQ(Lines(credits[0]), (std::vector<std::string>{"-Entry 30", "-Shirt 15"}));
    EXPECT_EQ(Lines(credits[1]), (std::vector<std::string>{"-Entry 30"}));
    EXPECT_EQ(credits[0].GrossSum, -FromInt(30) - eventmodel::decimal::FromString("17.85").value());

    // After a credit note the lines still due are charged again.
    s.ExcludedEntryFees.reset();
    s.ReceiverFilter = "[Bib]=1";
    Create(s);
    const auto ids = StoredIDs();
    ASSERT_EQ(ids.size(), 3u);
    Error err = invoices.Reverse(std::vector<std::int64_t>{ids[2]}, Basic(), job);
    ASSERT_FALSE(err) << err.Text();
    auto again = Preview(s);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(Lines(again[0]), (std::vector<std::string>{"-Shirt 15"}))
        << "the credit note cancelled the shirt's credit: it is credited once more";
}

TEST_F(InvoicesCmdTest, ACreditNoteMakesTheFeesDueAgain) {
    Add(1, "Smith", "Bonn");
    AddFee(1, "Entry", 30);
    Create(Basic());
    Error err = invoices.Reverse(std::vector<std::int64_t>{StoredIDs()[0]}, Basic(), job);
    ASSERT_FALSE(err) << err.Text();
    auto again = Preview(Basic());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(Lines(again[0]), (std::vector<std::string>{"Entry 30"}));
    EXPECT_EQ(again[0].Invoice->Number, "R-2025-0003");
}

// ---- merging ----

TEST_F(InvoicesCmdTest, MergedParticipantsJoinTheFirstInvoiceOfTheirValue) {
    AddFee(1, "Entry", 30);
    const PartID parent = Add(1, "Smith", "Bonn", 1, "Family Smith");
    const PartID second = Add(2, "Jones", "Bonn", 1, "family smith");
    const PartID child = Add(3, "Smith", "Beuel", 2, "FAMILY SMITH");
    const PartID alone = Add(4, "Brown", "Bonn", 1, "");
    Add(5, "Green", "Bonn", 2, "");  // outside the receiver filter, without merge value
    Settings s = Basic();
    s.ReceiverFilter = "[Contest]=1";
    s.ReceiverMergeField = "[Club]";

    // The child is billed to the first invoice with its value, even though the filter argument
    // leaves it out; the stranger's empty value merges with nobody.
    auto list = Preview(s, "[Bib]<>3");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Invoice->PID, IDOf(parent));
    EXPECT_EQ(list[0].SourceItems->size(), 2u);
    EXPECT_EQ((*list[0].SourceItems)[1].PID, IDOf(child));
    EXPECT_EQ(list[1].Invoice->PID, IDOf(second));
    EXPECT_EQ(list[1].SourceItems->size(), 1u);
    EXPECT_EQ(list[2].Invoice->PID, IDOf(alone));
    EXPECT_EQ(list[2].SourceItems->size(), 1u) << "an empty merge value merges nobody";

    s.ReceiverFilter.clear();
    EXPECT_EQ(Preview(s).size(), 5u) << "without a receiver filter nobody is merged";
}

// ---- recreating ----

TEST_F(InvoicesCmdTest, RecreateTakesTheNewAddressAndKeepsTheRest) {
    const PartID a = Add(1, "Smith", "Bonn");
    Add(2, "Jones", "Bonn");
    AddFee(1, "Entry", 30);
    Create(Basic());
    auto before = Stored();
    ASSERT_EQ(before.size(), 2u);
    const std::int64_t id = before[0].Invoice->ID;
    ASSERT_FALSE(invoices.Sent(std::vector<std::int64_t>{id}, job));
    Set(a, participant::kCity, "Berlin");
    now = Time::FromCivil({2025, 4, 1, 10, 0, 0, 0});
    const int writes = settingsWrites;

    Error err = invoices.Recreate(std::vector<std::int64_t>{id, id}, job, Basic());
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(settingsWrites, writes + 1);
    auto after = Stored();
    ASSERT_EQ(after.size(), 2u) << "an ID given twice is rebuilt once";
    const Invoice& rebuilt = *after[1].Invoice;
    EXPECT_GT(rebuilt.ID, before[1].Invoice->ID);
    EXPECT_EQ(rebuilt.Number, "R-2025-0001");
    EXPECT_EQ(rebuilt.Date, eventmodel::date::New(2025, 3, 15));
    EXPECT_EQ(rebuilt.Receiver.City, "Berlin");
    EXPECT_TRUE(rebuilt.Sent.IsZero());
    EXPECT_EQ(rebuilt.PaymentTerms.Reference, "R-2025-0001") << "still paid by its number";
    EXPECT_EQ(after[1].Sum, FromInt(30));
    EXPECT_TRUE(Preview(Basic()).empty()) << "its lines still count as invoiced";
}

TEST_F(InvoicesCmdTest, RecreateRefusesAndChangesNothing) {
    const PartID a = Add(1, "Smith", "Bonn", 1, "Family Smith");
    const PartID child = Add(2, "Smith", "Bonn", 2, "family smith");
    AddFee(1, "Entry", 30);
    Settings s = Basic();
    s.ReceiverFilter = "[Contest]=1";
    s.ReceiverMergeField = "[Club]";
    Create(s);
    const std::int64_t id = StoredIDs()[0];
    const auto unchanged = [&](const char* what) {
        auto d = invoices.Details(id, {});
        ASSERT_TRUE(d) << what;
        EXPECT_EQ(d->Invoice->Receiver.City, "Bonn") << what;
    };

    // Without the receiver filter both are compared, and their merge values differ in case.
    Settings everybody = s;
    everybody.ReceiverFilter.clear();
    Error err = invoices.Recreate(std::vector<std::int64_t>{id}, job, everybody);
    EXPECT_EQ(err.Text(), "participants do not have same invoices values anymore. Recreate not possible.");
    EXPECT_EQ(errors::No(err), -400);

    Set(a, participant::kCity, "Berlin");
    err = invoices.Recreate(std::vector<std::int64_t>{id, 77}, job, s);
    EXPECT_EQ(err.Text(), "invoice 77 not found");
    unchanged("unknown ID after a good one");

    Settings none = s;
    none.ReceiverFilter = "[Contest]=9";
    err = invoices.Recreate(std::vector<std::int64_t>{id}, job, none);
    EXPECT_EQ(errors::No(err), -400) << err.Text();
    unchanged("nobody passes the receiver filter");

    const std::int64_t childID = IDOf(child);
    ASSERT_TRUE(E().Participants->Delete({child}));
    err = invoices.Recreate(std::vector<std::int64_t>{id}, job, s);
    EXPECT_EQ(err.Text(), "participant with " + std::to_string(childID) + " not found. Recreate not possible.");
    unchanged("a participant is gone");

    SetSetting("EventCurrency", RString(""));
    EXPECT_EQ(errors::No(invoices.Recreate(std::vector<std::int64_t>{id}, job, s)), 422);
    EXPECT_EQ(StoredIDs(), std::vector<std::int64_t>{id});
}

// ---- credit notes ----

TEST_F(InvoicesCmdTest, ReverseNumbersCreditNotes) {
    for (std::int64_t bib = 1; bib <= 4; ++bib) Add(bib, "Runner" + std::to_string(bib), "Bonn");
    AddFee(1, "Entry", 30);
    Settings s = Basic();
    s.PaymentTerms.Reference = "PAY-1";
    Create(s);
    ASSERT_FALSE(invoices.Sent(std::vector<std::int64_t>{StoredIDs()[1]}, job));
    const auto ids = StoredIDs();
    ASSERT_EQ(ids.size(), 4u);
    now = Time::FromCivil({2025, 5, 2, 10, 0, 0, 0});

    Settings credit;
    credit.NumberScheme = "C-[yyyy]-0000";
    ASSERT_FALSE(invoices.Reverse(std::vector<std::int64_t>{ids[1], ids[0]}, credit, job));
    Settings same;
    same.NumberScheme = "R-[yyyy]-0001";
    ASSERT_FALSE(invoices.Reverse(std::vector<std::int64_t>{ids[2]}, same, job));
    EXPECT_EQ(StoredNumbers(), (std::vector<std::string>{"R-2025-0001", "R-2025-0002", "R-2025-0003", "R-2025-0004",
                                                         "C-2025-0001", "C-2025-0002", "R-2025-0005"}));
    auto notes = invoices.GetWithDetails(nullptr);
    ASSERT_TRUE(notes);
    const WithDetails& note = *(*notes)[4];
    EXPECT_EQ(note.Invoice->PID, (*notes)[1]->Invoice->PID);
    EXPECT_EQ(note.Invoice->Receiver.Name, "Runner2");
    EXPECT_EQ(note.Invoice->PaymentTerms.Reference, "PAY-1");
    EXPECT_EQ(note.Invoice->Date, eventmodel::date::New(2025, 5, 2));
    EXPECT_TRUE(note.Invoice->Sent.IsZero());
    EXPECT_EQ(Lines(note), (std::vector<std::string>{"-Entry 30"}));

    // Refused with nothing stored: an unknown ID, an ID twice, no scheme.
    const int writes = settingsWrites;
    struct Case {
        std::vector<std::int64_t> ids;
        Settings settings;
        std::string error;
    } cases[] = {
        {{ids[3], 99}, credit, "invoice 99 not found"},
        {{ids[3], ids[3]}, credit, "invoice " + std::to_string(ids[3]) + " given twice"},
        {{ids[3]}, Settings{}, "no number scheme given"},
    };
    for (const Case& c : cases) {
        Error err = invoices.Reverse(c.ids, c.settings, job);
        EXPECT_EQ(err.Text(), c.error);
        EXPECT_EQ(errors::No(err), -400) << c.error;
    }
    EXPECT_EQ(Stored().size(), 7u);
    EXPECT_LE(settingsWrites, writes + 1) << "only the unknown ID reaches the table";
}

TEST_F(InvoicesCmdTest, ChangesOfStoredInvoicesAreWriteJobs) {
    Add(1, "Smith", "Bonn");
    Add(2, "Jones", "Bonn");
    AddFee(1, "Entry", 30);
    Create(Basic());
    const auto ids = StoredIDs();
    int writes = settingsWrites;

    // Empty lists do nothing, not even a write job; unknown IDs: Delete ignores them, Sent refuses.
    EXPECT_FALSE(invoices.Sent({}, job));
    EXPECT_FALSE(invoices.Delete({}, job));
    EXPECT_FALSE(invoices.Reverse({}, Basic(), job));
    EXPECT_EQ(settingsWrites, writes);
    Error err = invoices.Sent(std::vector<std::int64_t>{ids[0], 99}, job);
    EXPECT_EQ(err.Text(), "invoice 99 not found");
    EXPECT_EQ(errors::No(err), -400);
    EXPECT_TRUE(Stored()[0].Invoice->Sent.IsZero());
    EXPECT_FALSE(invoices.Delete(std::vector<std::int64_t>{99}, job));
    EXPECT_EQ(Stored().size(), 2u);

    writes = settingsWrites;
    ASSERT_FALSE(invoices.Sent(std::vector<std::int64_t>{ids[0]}, job));
    ASSERT_FALSE(invoices.Reverse(std::vector<std::int64_t>{ids[0]}, Basic(), job));
    ASSERT_FALSE(invoices.Delete(std::vector<std::int64_t>{ids[1]}, job));
    EXPECT_EQ(settingsWrites, writes + 3) << "counters rise and mirrors receive each change";

    Filter sent;
    sent.Sent = std::vector<bool>{true};
    auto marked = invoices.Get(&sent);
    ASSERT_TRUE(marked);
    ASSERT_EQ(marked->size(), 1u);
    EXPECT_EQ((*marked)[0].Invoice->ID, ids[0]);
    sent.Sent = std::vector<bool>{true, false};
    EXPECT_EQ(invoices.Get(&sent)->size(), 2u);

    // The reversed invoice's and the deleted invoice's lines are due again.
    auto due = Preview(Basic());
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(Lines(due[0]), std::vector<std::string>{"Entry 30"});
    EXPECT_EQ(due[1].Invoice->Receiver.Name, "Jones");
}

TEST_F(InvoicesCmdTest, ReversalsAndCreationsNeverShareANumber) {
    constexpr int kEach = 6;
    for (int bib = 1; bib <= 2 * kEach; ++bib) Add(bib, "Runner" + std::to_string(bib), "Bonn");
    AddFee(1, "Entry", 30);
    Create(Basic(), "[Bib]<=" + std::to_string(kEach));
    const auto first = StoredIDs();
    ASSERT_EQ(first.size(), std::size_t(kEach));

    // Both use the scheme of the invoices themselves.
    std::atomic<int> failures{0};
    {
        lib::testsupport::Threads threads;
        threads.Start([&] {
            for (std::int64_t id : first) {
                if (invoices.Reverse(std::vector<std::int64_t>{id}, Basic(), job)) ++failures;
            }
        });
        threads.Start([&] {
            for (int bib = kEach + 1; bib <= 2 * kEach; ++bib) {
                if (invoices.Create("[Bib]=" + std::to_string(bib), job, Basic())) ++failures;
            }
        });
        threads.Join();
    }
    EXPECT_EQ(failures, 0);
    const auto numbers = StoredNumbers();
    EXPECT_EQ(numbers.size(), std::size_t(3 * kEach));
    EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), numbers.size());
}

// ---- reads ----

TEST_F(InvoicesCmdTest, PayRefMapTakesTheHighestID) {
    const PartID a = Add(1, "Smith", "Bonn");
    Add(2, "Jones", "Bonn");
    Add(3, "Brown", "Bonn");
    AddFee(1, "Entry", 30);
    Settings s = Basic();
    s.PaymentTerms.Reference = "SHARED";
    Create(s, "[Bib]<3");
    Create(Basic(), "[Bib]=3");
    auto ids = StoredIDs();
    auto map = invoices.PayRefMap(nullptr);
    ASSERT_TRUE(map) << map.error().Text();
    EXPECT_EQ(*map, (std::map<std::string, std::string>{{"SHARED", "R-2025-0002"}, {"R-2025-0003", "R-2025-0003"}}));

    Filter first;
    first.ID = std::vector<std::int64_t>{ids[0]};
    map = invoices.PayRefMap(&first);
    ASSERT_TRUE(map);
    EXPECT_EQ(*map, (std::map<std::string, std::string>{{"SHARED", "R-2025-0001"}}));

    Invoice bare;
    bare.Number = "X-1", bare.PID = IDOf(a), bare.Date = eventmodel::date::New(2025, 1, 1);
    ASSERT_TRUE(E().Invoices().Add(bare, {SourceItem{.PID = IDOf(a), .EntryFeeID = 1, .EntryFeeName = "Entry"}}));
    EXPECT_EQ(invoices.PayRefMap(nullptr)->size(), 2u) << "an invoice without reference is left out";
}

TEST_F(InvoicesCmdTest, DetailsFields) {
    const PartID a = Add(1, "Smith", "Bonn");
    AddFee(1, "Entry", 30);
    Create(Basic());
    const std::int64_t id = StoredIDs()[0];

    auto plain = invoices.Details(id, {});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->Fields.has_value()) << "no fields asked: null";
    EXPECT_EQ(plain->Items->size(), 1u);

    const std::vector<std::string> fields{"[Lastname]", "Invoice.Number"};
    auto withFields = invoices.Details(id, fields);
    ASSERT_TRUE(withFields);
    ASSERT_TRUE(withFields->Fields.has_value());
    EXPECT_EQ(eventmodel::variant::ToString(withFields->Fields->at("[Lastname]")), "Smith");
    EXPECT_EQ(eventmodel::variant::ToString(withFields->Fields->at("Invoice.Number")), "R-2025-0001")
        << "invoice fields read the invoice itself";

    ASSERT_TRUE(E().Participants->Delete({a}));
    auto gone = invoices.Details(id, fields);
    ASSERT_TRUE(gone);
    ASSERT_TRUE(gone->Fields.has_value()) << "fields asked: an object";
    EXPECT_TRUE(gone->Fields->empty());

    auto unknown = invoices.Details(99, fields);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().Text(), "invoice 99 not found");
    EXPECT_EQ(errors::No(unknown.error()), -400);
}

}  // namespace
}  // namespace qelserver::events::command::invoices
