#include "qelserver/pkg/events/memdb/invoices/invoices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::invoices {
namespace {

namespace errors = lib::log::errors;
using eventmodel::invoice::Decimal;

Decimal I(std::int64_t i) { return eventmodel::decimal::FromInt(i); }

// A store whose invoice writes fail from the given call on (0: never).
class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    int failInvoiceAt = 0, failItemAt = 0, invoiceWrites = 0, itemWrites = 0;

    Result<std::int64_t> InvoicesCreateOrUpdate(const Invoice& inv) override {
        if (++invoiceWrites == failInvoiceAt) return std::unexpected(errors::New("disk full"));
        return SQLite::InvoicesCreateOrUpdate(inv);
    }
    Result<std::int64_t> InvoiceSourceItemsCreateOrUpdate(const SourceItem& s) override {
        if (++itemWrites == failItemAt) return std::unexpected(errors::New("disk full"));
        return SQLite::InvoiceSourceItemsCreateOrUpdate(s);
    }
};

Invoice invoice(std::string number, std::int64_t pid = 1) {
    Invoice inv;
    inv.Number = std::move(number);
    inv.PID = pid;
    inv.Date = eventmodel::date::New(2026, 5, 1);
    inv.Currency = "EUR";
    return inv;
}

SourceItem item(std::int64_t pid, Decimal amount, bool credit = false, bool processing = false) {
    return SourceItem{.PID = pid,
                      .EntryFeeID = processing ? 9 : 1,
                      .EntryFeeName = processing ? "Processing" : "10 km",
                      .Amount = amount,
                      .IsProcessingFee = processing,
                      .Credit = credit};
}

class InvoicesTest : public entitytable::TestEvent<FlakyStore> {
protected:
    std::int64_t Add(Invoices& t, Invoice inv, std::vector<SourceItem> items) {
        auto id = t.Add(std::move(inv), std::move(items));
        EXPECT_TRUE(id) << id.error().Text();
        return id.value_or(0);
    }
    std::int64_t Rows(std::string_view table) {
        auto r = db().QueryRow("SELECT COUNT(*) FROM " + std::string(table));
        EXPECT_TRUE(r);
        return r ? std::get<std::int64_t>(r->at(0)) : -1;
    }
};

TEST_F(InvoicesTest, GetSumsEachInvoiceByID) {
    Invoices t(db(), aug(), clock());
    const std::int64_t a = Add(t, invoice("R-1", 5), {item(5, I(10)), item(6, I(4), true), item(5, I(2), true, true)});
    const std::int64_t b = Add(t, invoice("R-2", 7), {item(7, I(3))});
    ASSERT_TRUE(t.Sent(std::vector<std::int64_t>{b}));

    auto all = t.Get(nullptr);
    ASSERT_TRUE(all) << all.error().Text();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].Invoice->ID, a);
    EXPECT_EQ((*all)[0].Sum, I(4)) << "credits subtract, processing fees included";
    auto pids = *(*all)[0].PIDs;
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<std::int64_t>{5, 6}));
    EXPECT_EQ((*all)[1].Sum, I(3));

    auto details = t.Details(a);
    ASSERT_TRUE(details) << details.error().Text();
    EXPECT_EQ(details->Sum, (*all)[0].Sum) << "the lines agree with the list";

    struct Case {
        const char* json;
        std::vector<std::int64_t> want;
    } cases[] = {{R"({"Sent":[true,false]})", {a, b}},
                 {R"({"Sent":[false]})", {a}},
                 {R"({"Number":["R-2"]})", {b}},
                 {R"({"Number":["r-2"]})", {}},
                 {R"({"PID":[5],"ID":[1,2]})", {a}}};
    for (const auto& c : cases) {
        auto f = eventmodel::record::FromJSON<Filter>(c.json);
        ASSERT_TRUE(f) << c.json;
        auto got = t.Get(&*f);
        ASSERT_TRUE(got) << c.json;
        std::vector<std::int64_t> ids;
        for (const auto& w : *got) ids.push_back(w.Invoice->ID);
        EXPECT_EQ(ids, c.want) << c.json;
    }
}

TEST_F(InvoicesTest, AnInvoiceWithoutItemsSumsToZero) {
    ASSERT_TRUE(db().InvoicesCreateOrUpdate(invoice("R-9")));
    Invoices t(db(), aug(), clock());
    auto all = t.Get(nullptr);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].Sum, Decimal{});
    EXPECT_TRUE((*all)[0].PIDs->empty());
    auto items = t.GetSourceItemsByInvoice((*all)[0].Invoice->ID);
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->empty());
}

TEST_F(InvoicesTest, Numbering) {
    Invoices t(db(), aug(), clock());
    Add(t, invoice("R-010"), {item(1, I(1))});
    Add(t, invoice("R-011"), {item(1, I(1))});
    struct Case {
        const char* number;
        bool following;
        const char* want;  // nullptr: the error
        const char* error;
    } cases[] = {
        {"R-010", false, "R-012", nullptr},
        {"R-009", false, "R-009", nullptr},
        {"R-009", true, "R-012", nullptr},
        {"R-99", true, "R-100", nullptr},
        {"7", true, "8", nullptr},
        {"FREE", false, "FREE", nullptr},
        {"FREE", true, nullptr, "invalid invoice number format"},
        {"", true, nullptr, "invalid invoice number format"},
        {"R-9223372036854775807", true, nullptr, "invalid numeric part"},
        {"R-99999999999999999999", true, nullptr, "invalid numeric part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.number) + (c.following ? " following" : ""));
        auto got = t.NextNumber(c.number, c.following);
        if (c.want) {
            ASSERT_TRUE(got) << got.error().Text();
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().Text(), c.error);
            EXPECT_EQ(errors::No(got.error()), -400);
        }
    }
}

TEST_F(InvoicesTest, ReverseMakesCreditNotesWithConsecutiveNumbers) {
    Invoices t(db(), aug(), clock());
    const std::int64_t a = Add(t, invoice("R-1"), {item(1, I(10)), item(1, I(4), true)});
    const std::int64_t b = Add(t, invoice("R-2", 2), {item(2, I(5))});
    ASSERT_TRUE(t.Sent(std::vector<std::int64_t>{a, b}));
    const auto today = eventmodel::date::New(2026, 6, 2);
    ASSERT_TRUE(t.Reverse(std::vector<std::int64_t>{a, b}, "CN-000", today));

    auto notes = t.Get(nullptr);
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->size(), 4u);
    const auto& cn1 = (*notes)[2];
    const auto& cn2 = (*notes)[3];
    EXPECT_EQ(cn1.Invoice->Number, "CN-001");
    EXPECT_EQ(cn2.Invoice->Number, "CN-002");
    EXPECT_EQ(cn1.Invoice->Date, today);
    EXPECT_TRUE(cn1.Invoice->Sent.IsZero());
    EXPECT_EQ(cn2.Invoice->PID, 2);
    EXPECT_EQ(cn2.Invoice->Currency, "EUR");
    EXPECT_EQ(cn1.Sum, -I(6));
    EXPECT_EQ(cn2.Sum, -I(5));
    auto items = t.GetSourceItemsByInvoice(cn1.Invoice->ID);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_TRUE((*items)[0]->Credit ^ (*items)[1]->Credit);
    EXPECT_EQ((*t.GetByID(a))->Number, "R-1") << "the reversed invoice stays";

    Reopen();
    Invoices fresh(db(), aug(), clock());
    auto reread = fresh.Get(nullptr);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->size(), 4u);
    EXPECT_EQ((*reread)[3].Sum, -I(5));
}

TEST_F(InvoicesTest, ReverseOrSentWithAMissingIDWriteNothing) {
    Invoices t(db(), aug(), clock());
    const std::int64_t a = Add(t, invoice("R-1"), {item(1, I(10))});
    const int writes = db().invoiceWrites;
    for (auto r : {t.Reverse(std::vector<std::int64_t>{a, 99}, "CN-0", eventmodel::date::New(2026, 6, 2)),
                   t.Sent(std::vector<std::int64_t>{a, 99})}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), "invoice 99 not found");
        EXPECT_EQ(errors::No(r.error()), -400);
    }
    EXPECT_EQ(db().invoiceWrites, writes);
    EXPECT_EQ(Rows("invoices"), 1);
    EXPECT_TRUE((*t.GetByID(a))->Sent.IsZero());
}

TEST_F(InvoicesTest, AddIsWholeOrNothing) {
    Invoices t(db(), aug(), clock());
    Add(t, invoice("R-1"), {item(1, I(10))});
    db().failItemAt = db().itemWrites + 2;
    auto r = t.Add(invoice("R-2"), {item(1, I(1)), item(1, I(2)), item(1, I(3))});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "disk full");
    EXPECT_EQ(Rows("invoices"), 1);
    EXPECT_EQ(Rows("invoiceSourceItems"), 1);
    auto all = t.Get(nullptr);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
    auto byPID = t.GetSourceItemsByPID(1);
    ASSERT_TRUE(byPID);
    EXPECT_EQ(byPID->size(), 1u);
    auto free = t.NextNumber("R-2", false);
    ASSERT_TRUE(free);
    EXPECT_EQ(*free, "R-2") << "the failed invoice's number is not taken";
}

TEST_F(InvoicesTest, AddRefusesIncompleteInvoices) {
    Invoices t(db(), aug(), clock());
    Invoice noDate = invoice("R-1");
    noDate.Date = eventmodel::date::ZeroDateVB;
    struct Case {
        Invoice inv;
        std::vector<SourceItem> items;
        const char* error;
    } cases[] = {
        {invoice("", 0), {item(1, I(1))}, "no PID given"},
        {noDate, {item(1, I(1))}, "no invoice date given"},
        {invoice(""), {item(1, I(1))}, "no invoice number given"},
        {invoice("R-1"), {}, "no invoice items given"},
    };
    for (auto& c : cases) {
        auto r = t.Add(c.inv, c.items);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().Text(), c.error);
    }
    EXPECT_EQ(Rows("invoices"), 0);
}

TEST_F(InvoicesTest, AddNewRefusesAHeldNumber) {
    Invoices t(db(), aug(), clock());
    Add(t, invoice("R-1"), {item(1, I(10))});
    auto r = t.AddNew(invoice("R-1"), {item(1, I(1))});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "invoice number R-1 already given");
    EXPECT_EQ(errors::No(r.error()), -400);
    EXPECT_EQ(Rows("invoices"), 1);
    EXPECT_TRUE(t.AddNew(invoice("R-2"), {item(1, I(1))}));
}

TEST_F(InvoicesTest, ReplaceMovesItemsToNewRowsOrChangesNothing) {
    Invoices t(db(), aug(), clock());
    const std::int64_t a = Add(t, invoice("R-1"), {item(1, I(10)), item(1, I(4), true)});
    const std::int64_t b = Add(t, invoice("R-2", 2), {item(2, I(5))});
    const auto itemIDs = [&](std::int64_t inv) {
        std::vector<std::int64_t> ids;
        auto items = t.GetSourceItemsByInvoice(inv);
        for (const auto& s : *items) ids.push_back(s->ID);
        return ids;
    };
    const auto before = itemIDs(a);
    Invoice moved = invoice("R-1");
    moved.Receiver.City = "Bonn";

    // A failing write of the second new row leaves file and memory as they were.
    db().failInvoiceAt = db().invoiceWrites + 2;
    auto failed = t.Replace(std::vector<std::int64_t>{a, b}, {moved, invoice("R-2", 2)});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "disk full");
    EXPECT_EQ(Rows("invoices"), 2);
    EXPECT_EQ(Rows("invoiceSourceItems"), 3);
    EXPECT_EQ(itemIDs(a), before);

    for (auto [ids, text] :
         {std::pair{std::vector<std::int64_t>{a, a}, "invoice " + std::to_string(a) + " given twice"},
          std::pair{std::vector<std::int64_t>{99}, std::string("invoice 99 not found")}}) {
        auto r = t.Replace(ids, std::vector<Invoice>(ids.size(), moved));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), text);
        EXPECT_EQ(errors::No(r.error()), -400);
    }

    auto ids = t.Replace(std::vector<std::int64_t>{a}, {moved});
    ASSERT_TRUE(ids) << ids.error().Text();
    ASSERT_EQ(ids->size(), 1u);
    const std::int64_t c = (*ids)[0];
    EXPECT_GT(c, b);
    EXPECT_FALSE(t.GetByID(a));
    EXPECT_EQ(itemIDs(c), before) << "the items keep their IDs";
    EXPECT_TRUE(itemIDs(a).empty());

    Reopen();
    Invoices fresh(db(), aug(), clock());
    auto d = fresh.Details(c);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(d->Invoice->Receiver.City, "Bonn");
    EXPECT_EQ(d->Invoice->Number, "R-1");
    EXPECT_EQ(d->SourceItems->size(), 2u);
    EXPECT_EQ(Rows("invoices"), 2);
    EXPECT_EQ(Rows("invoiceSourceItems"), 3);
}

TEST_F(InvoicesTest, SentWritesFirstAndStoresCopies) {
    Invoices t(db(), aug(), clock());
    const std::int64_t a = Add(t, invoice("R-1"), {item(1, I(10))});
    const std::int64_t b = Add(t, invoice("R-2"), {item(1, I(10))});
    auto held = t.GetByID(a);
    ASSERT_TRUE(held);

    db().failInvoiceAt = db().invoiceWrites + 2;
    auto r = t.Sent(std::vector<std::int64_t>{a, b});
    ASSERT_FALSE(r);
    EXPECT_TRUE((*held)->Sent.IsZero()) << "a record handed out never changes";
    EXPECT_FALSE((*t.GetByID(a))->Sent.IsZero()) << "written before the failure";
    EXPECT_TRUE((*t.GetByID(b))->Sent.IsZero()) << "the failed write leaves memory unmarked";

    auto f = eventmodel::record::FromJSON<Filter>(R"({"Sent":[true]})");
    Reopen();
    Invoices fresh(db(), aug(), clock());
    auto sent = fresh.Get(&*f);
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_EQ((*sent)[0].Invoice->ID, a);
}

TEST_F(InvoicesTest, Deletes) {
    Invoices t(db(), aug(), clock());
    const std::int64_t a = Add(t, invoice("R-1"), {item(1, I(10))});
    const std::int64_t b = Add(t, invoice("R-2"), {item(2, I(10))});
    EXPECT_TRUE(t.Delete(std::vector<std::int64_t>{}));
    EXPECT_TRUE(t.Delete(std::vector<std::int64_t>{77}));
    ASSERT_TRUE(t.Delete(std::vector<std::int64_t>{a}));
    EXPECT_FALSE(t.GetByID(a));
    EXPECT_TRUE(t.GetByID(b));
    auto left = t.GetSourceItemsByPID(1);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
    EXPECT_EQ(Rows("invoiceSourceItems"), 1);

    // DeleteAll with the items never loaded: the file is emptied, and so is the next load.
    Invoices other(db(), aug(), clock());
    ASSERT_TRUE(other.GetByID(b));
    ASSERT_TRUE(other.DeleteAll());
    EXPECT_EQ(Rows("invoices"), 0);
    EXPECT_EQ(Rows("invoiceSourceItems"), 0);
    auto none = other.GetSourceItemsByPID(2);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto all = other.Get(nullptr);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
}

TEST_F(InvoicesTest, DetailsOfEveryInvoice) {
    Invoices t(db(), aug(), clock());
    SourceItem net = item(1, I(100));
    net.TaxRate = Decimal::FromRaw(1900);
    const std::int64_t a = Add(t, invoice("R-1"), {item(1, I(2), false, true), net});
    Add(t, invoice("R-2"), {item(1, I(5))});
    auto all = t.GetWithDetails(nullptr);
    ASSERT_TRUE(all) << all.error().Text();
    ASSERT_EQ(all->size(), 2u);
    const WithDetails& d = *(*all)[0];
    EXPECT_EQ(d.Invoice->ID, a);
    ASSERT_EQ(d.Items->size(), 2u);
    EXPECT_EQ(d.Items->at(0).EntryFeeID, 1) << "processing fees come last";
    EXPECT_EQ(d.GrossByTaxRate->at(net.TaxRate), I(119));
    EXPECT_EQ(d.Sum, I(102));
    EXPECT_EQ(d.SourceItems->size(), 2u);
    auto missing = t.Details(42);
    ASSERT_FALSE(missing);
    EXPECT_EQ(errors::No(missing.error()), -400);
}

// Lists read invoices and items from layouts made for whole lists and rebuilt after changes: large and
// small selections give, after every kind of change, the invoices of the file, each as Details gives
// it, and a list held across the changes keeps what it showed.
TEST_F(InvoicesTest, ListsAgreeWithDetailsAfterEveryChange) {
    Invoices t(db(), aug(), clock());
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 12; ++i) {
        ids.push_back(Add(t, invoice("R-" + std::to_string(i), i + 1),
                          {item(i + 1, I(i + 1)), item(i + 1, I(7), true), item(i + 1, I(2), false, true)}));
    }
    const auto fileIDs = [&] {
        std::vector<std::int64_t> out;
        auto rows = db().Query("SELECT ID FROM invoices ORDER BY ID");
        EXPECT_TRUE(rows);
        if (rows) {
            for (const auto& r : rows->rows) out.push_back(std::get<std::int64_t>(r.at(0)));
        }
        return out;
    };
    const auto expectSameAsDetails = [&](const Filter* filter, const std::vector<std::int64_t>& want) {
        auto all = t.GetWithDetails(filter);
        auto sums = t.Get(filter);
        ASSERT_TRUE(all) << all.error().Text();
        ASSERT_TRUE(sums) << sums.error().Text();
        ASSERT_EQ(sums->size(), all->size());
        std::vector<std::int64_t> got;
        for (std::size_t n = 0; n < all->size(); ++n) {
            const WithDetails& d = *(*all)[n];
            got.push_back(d.Invoice->ID);
            auto one = t.Details(d.Invoice->ID);
            ASSERT_TRUE(one);
            EXPECT_EQ(eventmodel::record::ToJSON((*all)[n]), eventmodel::record::ToJSON(*one))
                << "written as the details";
            EXPECT_TRUE(std::is_sorted(d.SourceItems->begin(), d.SourceItems->end(),
                                       [](const SourceItem& x, const SourceItem& y) { return x.ID < y.ID; }));
            EXPECT_EQ(eventmodel::record::ToJSON(*(*sums)[n].Invoice), eventmodel::record::ToJSON(*d.Invoice));
            EXPECT_EQ((*sums)[n].Sum, d.Sum) << d.Invoice->ID;
        }
        EXPECT_EQ(got, want);
    };
    const auto check = [&] {
        const auto want = fileIDs();
        {
            SCOPED_TRACE("all");
            expectSameAsDetails(nullptr, want);
        }
        {
            SCOPED_TRACE("one");
            Filter one{.ID = std::vector<std::int64_t>{want.back()}};
            expectSameAsDetails(&one, {want.back()});
        }
    };
    check();
    auto held = t.GetWithDetails(nullptr);
    ASSERT_TRUE(held);
    std::vector<std::string> shown;
    for (const SharedDetails& d : *held) shown.push_back(eventmodel::record::ToJSON(*d));

    struct Change {
        const char* name;
        std::function<bool()> apply;
    } changes[] = {
        {"add",
         [&] {
             return Add(t, invoice("R-100", 3), {item(3, I(9)), item(4, I(1), true)}) != 0;
         }},
        {"sent",
         [&] {
             return bool(t.Sent(std::vector<std::int64_t>{ids[2], ids[11]}));
         }},
        {"credit note",
         [&] {
             return bool(t.Reverse(std::vector<std::int64_t>{ids[3]}, "CN-000", eventmodel::date::New(2026, 6, 1)));
         }},
        {"replace", [&] { return bool(t.Replace(std::vector<std::int64_t>{ids[5]}, {invoice("R-5b", 6)})); }},
        {"items dropped",
         [&] {
             clock().Advance(std::chrono::seconds(601));
             t.ReduceMem();
             return true;
         }},
        {"delete", [&] { return bool(t.Delete(std::vector<std::int64_t>(ids.begin() + 1, ids.end() - 1))); }},
        {"items dropped again",
         [&] {
             clock().Advance(std::chrono::seconds(601));
             t.ReduceMem();
             return true;
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.apply());
        check();
    }
    for (std::size_t n = 0; n < held->size(); ++n) EXPECT_EQ(eventmodel::record::ToJSON((*held)[n]), shown[n]);
    ASSERT_TRUE(t.DeleteAll());
    auto none = t.GetWithDetails(nullptr);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(InvoicesTest, ReadersSeeWholeInvoicesWhileOneIsAddedAndSent) {
    Invoices t(db(), aug(), clock());
    constexpr int kAdds = 40;
    std::atomic<bool> done{false};
    std::atomic<int> broken{0};
    auto reader = [&] {
        while (!done) {
            auto all = t.GetWithDetails(nullptr);
            if (!all) ++broken;
            for (const auto& d : all.value_or(std::vector<SharedDetails>{})) {
                if (d->SourceItems->size() != 2 || d->Sum != I(3)) ++broken;  // never half an invoice
            }
            if (!t.NextNumber("R-0", true)) ++broken;
            t.ReduceMem();
        }
    };
    std::jthread r1(reader), r2(reader);
    for (int i = 0; i < kAdds; ++i) {
        auto id = t.Add(invoice("R-" + std::to_string(i + 1)), {item(1, I(1)), item(2, I(2))});
        ASSERT_TRUE(id) << id.error().Text();
        ASSERT_TRUE(t.Sent(std::vector<std::int64_t>{*id}));
    }
    done = true;
    r1.join(), r2.join();
    EXPECT_EQ(broken, 0);
    auto all = t.Get(nullptr);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), std::size_t{kAdds});
}

}  // namespace
}  // namespace qelserver::events::memdb::invoices
