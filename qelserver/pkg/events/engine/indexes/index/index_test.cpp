#include "qelserver/pkg/events/engine/indexes/index/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "qelserver/pkg/events/engine/indexes/index/internal/testevent.h"

namespace qelserver::events::engine::indexes::testevent {
namespace {

using eventmodel::variant::RDecimal;
using eventmodel::variant::RFloat;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using index::Index;

PartIDList sorted(PartIDList l) {
    std::sort(l.begin(), l.end());
    return l;
}

TEST(Index, LooksUpByKeyWithTextsLowerCasedAndScansAcrossKinds) {
    struct Row {
        const char* name;
        std::vector<Variant> values;  // of handles 1..n
        Variant sought;
        PartIDList equal;  // sorted
    };
    const Variant none;
    const std::vector<Row> rows{
        {"letter case shares a bucket",
         {RString("MÜLLER"), RString("Müller"), RString("Meier"), RString("müller")},
         RString("mÜller"),
         {1, 2, 4}},
        {"exact key", {RInt(5), RInt(7), RInt(5)}, RInt(5), {1, 3}},
        {"no such key", {RInt(5), RInt(7)}, RInt(6), {}},
        {"text 5 in a number index", {RInt(5), RInt(7), RInt(5)}, RString("5"), {1, 3}},
        {"a negative number's text", {RInt(5), RInt(-3), RInt(5)}, RString("-3"), {2}},
        {"a number's text written otherwise", {RInt(5), RInt(7)}, RString("05"), {}},
        {"a number's text with a sign", {RInt(5), RInt(7)}, RString("+5"), {}},
        {"a number's text with a space", {RInt(5), RInt(7)}, RString("5 "), {}},
        {"a text of no number in a number index", {RInt(5), RInt(0)}, RString("x"), {}},
        {"the empty text in a number index", {RInt(5), RInt(0)}, RString(""), {}},
        {"a number's text past the integers", {RInt(5)}, RString("99999999999999999999"), {}},
        {"number 5 in a text index scans", {RString("5"), RString("x"), RString("05")}, RInt(5), {1}},
        {"mixed kinds scan",
         {RInt(5), none, RString("5"), RDecimal(eventmodel::variant::Decimal::FromRaw(50000))},
         RInt(5),
         {1, 3, 4}},
        {"the empty value is a key", {none, RInt(1), none}, none, {1, 3}},
        {"NaN finds its own bucket", {RFloat(std::nan("")), RFloat(1)}, RFloat(std::nan("")), {1}},
    };
    for (const Row& r : rows) {
        Event ev(static_cast<int>(r.values.size()));
        auto [field, data] = ev.Field("F");
        for (std::size_t i = 0; i < r.values.size(); ++i) data->Set(static_cast<PartID>(i + 1), r.values[i]);
        auto idx = Index::New(field, ev.pids, nullptr, &ev.graph);
        EXPECT_EQ(sorted(idx->GetEqualArray(r.sought)), r.equal) << r.name;
        EXPECT_EQ(idx->GetEqualCount(r.sought), static_cast<std::int64_t>(r.equal.size())) << r.name;
        auto [first, ok] = idx->FindFirst(r.sought);
        EXPECT_EQ(ok, !r.equal.empty()) << r.name;
        EXPECT_TRUE(ok ? r.equal.Contains(first) : first == -1) << r.name;
        idx->Destroy();
    }
}

TEST(Index, UpdatesMoveHandlesBetweenBucketsAndKeepUnchangedOnesInPlace) {
    Event ev(4);
    auto [field, data] = ev.Field("F");
    for (PartID p = 1; p <= 4; ++p) data->Set(p, RInt(p % 2));  // 1 0 1 0
    auto idx = Index::New(field, ev.pids, nullptr, &ev.graph);
    EXPECT_EQ(idx->GetEqualArray(RInt(1)), (PartIDList{1, 3}));

    idx->Update(PartIDList{1});  // unchanged: stays first in its bucket
    EXPECT_EQ(idx->GetEqualArray(RInt(1)), (PartIDList{1, 3}));

    data->Set(1, RInt(0));
    idx->Update(PartIDList{1});
    EXPECT_EQ(idx->GetEqualArray(RInt(1)), (PartIDList{3}));
    EXPECT_EQ(idx->GetEqualArray(RInt(0)), (PartIDList{2, 4, 1}));

    // The graph reports changed values: Solve updates the index.
    data->Set(2, RInt(9));
    ev.graph.EntityDataChanged(ev.sourceID, 2);
    ev.graph.Solve();
    EXPECT_EQ(idx->GetEqualArray(RInt(9)), (PartIDList{2}));

    // A 0 in the list rebuilds everything, in handle order.
    for (PartID p = 1; p <= 4; ++p) data->Set(p, RInt(7));
    idx->Update(PartIDList{3, 0, 4});
    EXPECT_EQ(idx->GetEqualArray(RInt(7)), (PartIDList{1, 2, 3, 4}));
    EXPECT_EQ(idx->GetEqualCount(RInt(0)), 0);
    idx->Destroy();
}

// Handles move between two buckets while look-ups run: every look-up sees each handle in at most one
// of them, and all of them in one or the other (a ThreadSanitizer build checks the locking too).
TEST(Index, LookUpsDuringUpdatesSeeWholeMoves) {
    constexpr int kParticipants = 64;
    Event ev(kParticipants);
    auto [field, data] = ev.Field("F");
    for (PartID p = 1; p <= kParticipants; ++p) data->Set(p, RInt(0));
    auto idx = Index::New(field, ev.pids, nullptr, &ev.graph);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::jthread reader([&] {
        while (!done) {
            // Each call is one consistent view; the two calls may see different moments.
            const auto zeros = idx->GetEqualArray(RInt(0));
            const auto ones = idx->GetEqualArray(RInt(1));
            if (static_cast<int>(idx->GetEqualCount(RInt(2))) != 0) ++torn;
            PartIDList z = sorted(zeros);
            if (std::adjacent_find(z.begin(), z.end()) != z.end()) ++torn;
            if (z.size() > kParticipants || ones.size() > kParticipants) ++torn;
        }
    });
    for (int round = 0; round < 200; ++round) {
        for (PartID p = 1; p <= kParticipants; ++p) data->Set(p, RInt((p + round) % 2));
        idx->Update(round % 10 == 9 ? PartIDList{0} : PartIDList{1, 2, 3, 5, 8, 13, 21, 34, 55});
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    idx->Destroy();
}

TEST(Index, FindFirstSkipsEmptiedBucketsUnlessAnotherKindMatches) {
    Event ev(3);
    auto [field, data] = ev.Field("F");
    data->Set(1, RInt(5));
    data->Set(2, RInt(6));
    data->Set(3, RInt(6));
    auto idx = Index::New(field, ev.pids, nullptr, &ev.graph);
    data->Set(1, RInt(6));
    idx->Update(PartIDList{1});  // the bucket of 5 stays, empty
    EXPECT_EQ(idx->FindFirst(RInt(5)), (std::pair<PartID, bool>{-1, false}));
    EXPECT_EQ(idx->FindFirst(RInt(6)), (std::pair<PartID, bool>{2, true}));

    // A text 5 now makes the index mixed: the number 5 is found through the scan.
    data->Set(1, RInt(5));
    data->Set(3, RString("5"));
    idx->Update(PartIDList{1, 3});
    data->Set(1, RInt(6));
    idx->Update(PartIDList{1});
    EXPECT_EQ(idx->FindFirst(RInt(5)), (std::pair<PartID, bool>{3, true}));
    idx->Destroy();
}

TEST(Index, ListensForAddedAndDeletedParticipants) {
    Event ev(3);
    auto [field, data] = ev.Field("F");
    for (PartID p = 1; p <= 3; ++p) data->Set(p, RString("x"));
    auto idx = Index::New(field, ev.pids, nullptr, &ev.graph);

    const PartID added = ev.pids.GetNew();
    data->Set(added, RString("X"));
    ASSERT_TRUE(ev.graph.Listeners().ParticipantAdded(added));
    EXPECT_EQ(idx->GetEqualArray(RString("x")), (PartIDList{1, 2, 3, 4}));

    ASSERT_TRUE(ev.graph.Listeners().ParticipantDeleted(PartIDList{2, 99}));
    EXPECT_EQ(idx->GetEqualArray(RString("x")), (PartIDList{1, 3, 4}));

    // Everyone deleted: empty, still registered, filled again by updates.
    ASSERT_TRUE(ev.graph.Listeners().ParticipantDeleted(PartIDList{}));
    EXPECT_EQ(idx->GetEqualCount(RString("x")), 0);
    ev.graph.EntityDataChanged(ev.sourceID, 0);
    ev.graph.Solve();
    EXPECT_EQ(idx->GetEqualArray(RString("x")), (PartIDList{1, 2, 3, 4}));

    // Destroyed: no longer a listener, so adding evaluates nothing.
    idx->Destroy();
    const int before = data->rows.load();
    ASSERT_TRUE(ev.graph.Listeners().ParticipantAdded(ev.pids.GetNew()));
    EXPECT_EQ(data->rows.load(), before);
    EXPECT_EQ(idx->GetEqualCount(RString("x")), 0);
}

TEST(Index, ACrashingUpdateIsCaughtAndKeepsTheIndex) {
    Event ev(2);
    bool crash = false;
    auto [field, data] = ev.Field("F", [&](const PartIDList&) {
        if (crash) throw std::logic_error("field crashed");
    });
    data->Set(1, RInt(1));
    data->Set(2, RInt(1));
    auto idx = Index::New(field, ev.pids, nullptr, &ev.graph);
    crash = true;
    idx->Update(PartIDList{1});
    idx->Update(PartIDList{0});
    EXPECT_EQ(idx->GetEqualArray(RInt(1)), (PartIDList{1, 2}));
    idx->Destroy();
}

TEST(Index, WorksWithoutAGraph) {
    Event ev(2);
    auto [field, data] = ev.Field("F");
    data->Set(2, RInt(3));
    auto idx = Index::New(field, ev.pids, nullptr, nullptr);
    EXPECT_EQ(idx->EntityID(), -1);
    EXPECT_EQ(idx->FindFirst(RInt(3)), (std::pair<PartID, bool>{2, true}));
    idx->Destroy();
}

}  // namespace
}  // namespace qelserver::events::engine::indexes::testevent
