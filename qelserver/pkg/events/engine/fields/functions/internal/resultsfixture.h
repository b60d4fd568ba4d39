// The event of the result-function tests, included by them only: one contest whose clock starts at
// 7 s, results 1 to 5 and 9 with their own rounding and time formats (none stored for 6 to 8), and
// five participants:
//   a (bib 101)  10.001 s, 10.5 s, 8 s, 12 s, 9 s in results 1 to 5 and 3600 s in 9 (the finish)
//   b (bib 102)  10.0001 s and 10.0002 s in 1 and 2
//   c (bib 103)  -0.0001 s and -0.0002 s in 1 and 2
//   d (bib 104)  no time
//   e (bib 105)  10.001 s in 1 and in 2, 0 s in 3
// Result 1 rounds up to whole seconds ("m:ss"), 2 up to hundredths ("h:mm:ss,kk"), 3 down to seconds.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::functions::internal::fixture {

using enginetest::SameValue;
using eventmodel::decimal::Decimal;
using eventmodel::variant::RDecimal;
using eventmodel::variant::Variant;

// The empty value.
inline const Variant N;

// Returns the decimal Variant of raw ten-thousandths.
inline Variant Dec(std::int64_t raw) { return RDecimal(Decimal::FromRaw(raw)); }

class ResultsEvent : public enginetest::EventFixture {
protected:
    ResultsEvent() : EventFixture({.eventDate = ""}) {}

    void SetUp() override {
        eventmodel::Contest c;
        c.ID = 1;
        c.Name = "10 km";
        c.TimeDifference = Decimal::FromRaw(70000);
        c.FinishResult = 9;
        AddContest(c);
        result(1, "Lap 1", 1, "m:ss");
        result(2, "Lap 2", 3, "h:mm:ss,kk");
        result(3, "Lap 3", 21, "");
        result(4, "Lap 4", 0, "");
        result(5, "Lap 5", 0, "");
        result(9, "Finish", 0, "");
        a = AddParticipant(101, 1);
        b = AddParticipant(102, 1);
        c1 = AddParticipant(103, 1);
        d = AddParticipant(104, 1);
        e = AddParticipant(105, 1);
        const std::vector<std::int64_t> times = {100010, 105000, 80000, 120000, 90000};
        for (std::size_t k = 0; k < times.size(); ++k)
            SetTime(a, static_cast<std::int64_t>(k) + 1, Decimal::FromRaw(times[k]), k == 0 ? "chip" : "");
        SetTime(a, 9, Decimal::FromRaw(36'000'000));
        SetTime(b, 1, Decimal::FromRaw(100001));
        SetTime(b, 2, Decimal::FromRaw(100002));
        SetTime(c1, 1, Decimal::FromRaw(-1));
        SetTime(c1, 2, Decimal::FromRaw(-2));
        SetTime(e, 1, Decimal::FromRaw(100010));
        SetTime(e, 2, Decimal::FromRaw(100010));
        SetTime(e, 3, Decimal());
        Solve();
        pids = {a, b, c1, d, e};
    }

    // Checks the values of the text for a to e (want holds one per participant).
    void ExpectRow(const std::string& text, const std::vector<Variant>& want) {
        const auto got = Values(text, pids);
        ASSERT_EQ(got->Len(), static_cast<std::int64_t>(want.size())) << text;
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_TRUE(SameValue(got->Item(static_cast<std::int64_t>(i)), want[i])) << text << " participant "
                                                                                     << "abcde"[i];
    }

    PartID a = 0, b = 0, c1 = 0, d = 0, e = 0;
    PartIDList pids;

private:
    void result(std::int64_t id, std::string name, std::int64_t rounding, std::string format) {
        eventmodel::Result r;
        r.ID = id;
        r.Name = std::move(name);
        r.TimeRounding = rounding;
        r.TimeFormat = std::move(format);
        AddResult(r);
    }
};

}  // namespace qelserver::events::engine::fields::functions::internal::fixture
