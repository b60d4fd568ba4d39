#include "qelserver/pkg/events/engine/times/times.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/engine/times/internal/cache.h"

namespace qelserver::events::engine::times {
namespace {

namespace zone = eventmodel::zone;
using Limits = std::numeric_limits<std::int64_t>;

// h:m:s plus ten-thousandths of a second.
constexpr Decimal hms(std::int64_t h, std::int64_t m, std::int64_t s, std::int64_t tenThousandths = 0) {
    return Decimal::FromRaw(((h * 60 + m) * 60 + s) * Decimal::kUnit + tenThousandths);
}
constexpr Decimal raw(std::int64_t r) { return Decimal::FromRaw(r); }

struct FormatCase {
    const char* format;
    Decimal value;
    const char* text;
};

void expectFormats(const std::vector<FormatCase>& cases, const Reference& reference = std::nullopt) {
    for (const auto& c : cases) {
        EXPECT_EQ(FormatTime(c.value, c.format, reference), c.text)
            << "format \"" << c.format << "\", raw " << c.value.Raw();
    }
}

TEST(FormatTime, WrittenExamples) {
    expectFormats({
        {"h:mm:ss,kk", hms(1, 2, 3, 4500), "1:02:03,45"},
        {"", hms(1, 2, 3, 4500), "1:02:03,45"},
        {"h:mm:ss,kk", hms(0, 0, 45, 5000), "0:00:45,50"},
        {"h:mm:ss,kk", -hms(0, 0, 5), ""},
        {"+HH:MM:ss,kk", hms(0, 1, 15, 3000), "+1:15,30"},
        {"+HH:MM:ss,kk", hms(0, 0, 0), "+00,00"},
        {"+HH:MM:ss,kk", -hms(0, 1, 15, 3000), "-1:15,30"},
        {"-D:HH:MM:Ss,kk", hms(1, 2, 5, 5000), "1:02:05,50"},
        {"-D:HH:MM:Ss,kk", hms(0, 0, 5, 5000), "5,50"},
        {"-D:HH:MM:Ss,kk", -hms(0, 0, 5, 5000), "-5,50"},
        {"-D:HH:MM:Ss,kk", hms(25, 0, 0), "1:01:00:00,00"},
        {"D:hh:mm:ss", hms(25, 1, 1), "1:01:01:01"},
        {"hh:mm:ss", hms(49, 0, 5), "49:00:05"},
        {"m:ss", hms(0, 2, 5, 9000), "2:05"},
        {"s.k", hms(0, 0, 12, 3400), "12.3"},
        {"-s.kk", hms(0, 0, 12, 5000), "12.50"},
        {"-s.kk", -hms(0, 0, 12, 5000), "-12.50"},
        {"-s.kk", hms(0, 0, 3), "3.00"},
        {"HH:MM:SS", hms(0, 0, 5), "5"},
        {"HH:MM:SS", hms(0, 1, 5), "1:05"},
        {"HH:MM:SS", hms(1, 2, 5), "1:02:05"},
        {"h:mm:ss,KK", hms(1, 2, 3, 4000), "1:02:03,4"},
        {"h:mm:ss,KK", hms(1, 2, 3), "1:02:03"},
        {"mm:ss", hms(1, 2, 5), "62:05"},
        {"%hh:mm", hms(25, 30, 0), "01:30"},
        {"g:mm a", hms(13, 5, 0), "1:05 pm"},
        {"hhh", hms(5, 0, 0), "005"},
        {"HHH:mm", hms(5, 0, 0), "5:00"},
        {"h\\h mm", hms(1, 2, 5), "1h 02"},
    });
}

TEST(FormatTime, MarkersOnlyBeforeTheFirstPart) {
    expectFormats({
        {"h+mm", hms(1, 2, 0), "1+02"},
        {"h-mm", hms(1, 2, 0), "1-02"},
        {"h-mm", -hms(1, 2, 0), ""},  // a literal "-" is no sign marker
        {"h%mm", hms(25, 2, 0), "25%02"},
        {"-+h:mm", hms(0, 0, 0), "+0:00"},  // the later marker wins
        {"+-h:mm", hms(0, 0, 0), "0:00"},
        {"+-h:mm", -hms(0, 1, 0), "-0:01"},
        {"%-mm:ss", -hms(1, 2, 5), "-02:05"},  // modulo 1 h on the magnitude, sign after
        {"%ss", hms(0, 2, 5), "05"},           // no hours or minutes: modulo 1 min
        {"UTC h", hms(5, 0, 0), "UTC 5"},      // the date-time forms only as the whole text
    });
}

TEST(FormatTime, ElementsFirstOrNot) {
    expectFormats({
        {"ss", hms(0, 2, 5), "125"},  // wider than the element, and a missing unit stays in seconds
        {"hh:mm", hms(100, 0, 0), "100:00"},
        {"H:mm", hms(0, 5, 0), "05"},        // first and 0: the separator goes too
        {"x H:mm", hms(0, 5, 0), "x 0:05"},  // not first: written
        {"Hh:mm", hms(0, 5, 0), "0:05"},     // two letters, one capital: plain when first
        {"Hhh", hms(5, 0, 0), "05"},
        {"Hhh", hms(0, 0, 0), "00"},
        {"HHH:mm", hms(0, 30, 0), "30"},
        {"mm:HHH", hms(0, 30, 0), "30:000"},
        {"hhhh", hms(5, 0, 0), "5"},
        {"HHHH", hms(0, 0, 0), "0"},
        {"HH::MM", hms(0, 5, 0), "5"},        // one literal part, dropped whole
        {"HH\\:\\:MM", hms(0, 5, 0), ":05"},  // each escape its own part: only the first is dropped
        {"S,K", hms(0, 0, 0), ""},
        {"h\\", hms(1, 0, 0), "1"},  // a trailing backslash writes nothing
        {"g:mm A", hms(0, 30, 0), "0:30 AM"},
        {"G:mm A", hms(0, 30, 0), "30 AM"},
        {"g:mm A", hms(12, 0, 0), "12:00 PM"},
        {"g:mm A", hms(24, 0, 0), "12:00 AM"},
        {"g:mm A", hms(25, 0, 0), "1:00 AM"},
        {"D G a", hms(37, 0, 0), "1 1 pm"},  // hours within the day
        {"m a", hms(13, 5, 0), "785 am"},    // no hour element: am
        {"am", hms(13, 5, 0), "am785"},      // am/pm, then minutes
    });
}

TEST(FormatTime, Fractions) {
    expectFormats({
        {"s,kkkkk", hms(0, 0, 1, 2345), "1,2345"},
        {"s,kk", hms(0, 0, 1, 9999), "1,99"},  // cut, never rounded
        {"s,kK", hms(0, 0, 1, 5000), "1,5"},
        {"s,Kk", hms(0, 0, 1, 5000), "1,50"},  // only capitals at the end cut
        {"s,KKKKK", hms(0, 0, 1), "1"},
        {"s\xC2\xB7KK", hms(0, 0, 1), "1"},  // a two-byte separator goes whole
        {"s\xC2\xB7KK", hms(0, 0, 1, 5000),
         "1\xC2\xB7"
         "5"},
        {"s KK", hms(0, 0, 1), "1"},
        {"sKK", hms(0, 0, 1), "1"},  // nothing before to remove
    });
}

TEST(FormatTime, ExtremesAndBadBytes) {
    expectFormats({
        {"h:mm:ss,kk", raw(Limits::max()), "256204778801:31:17,58"},
        {"-h", raw(Limits::min()), "-256204778801"},
        {"h\xFF", hms(1, 0, 0), "1\xEF\xBF\xBD"},
    });
}

// Texts longer than the formatter's stack buffer move to the heap whole.
TEST(FormatTime, LongTexts) {
    const std::string prefix(300, 'x');
    EXPECT_EQ(FormatTime(hms(1, 2, 3, 4500), prefix + "h:mm:ss,kk"), prefix + "1:02:03,45");
    std::string many;
    std::string want;
    for (int i = 0; i < 100; ++i) many += "ss ", want += "05 ";
    EXPECT_EQ(FormatTime(-hms(0, 0, 5), "-" + many), "-" + want);
}

TEST(FormatTime, DateTimeForms) {
    const DateTime may1 = eventmodel::datetime::New(2024, 5, 1, 0, 0, 0);
    expectFormats(
        {
            {"UTC", hms(10, 15, 30, 5000), "2024-05-01T10:15:30.5Z"},
            {"UTC2", hms(10, 15, 30, 5000), "240501T101530.5Z"},
            {"utc", hms(10, 15, 30, 5000), "2024-05-01T10:15:30.5Z"},
            {"Utc2", hms(10, 15, 30, 5000), "240501T101530.5Z"},
            {"UTC", hms(0, 0, 0, 1234), "2024-05-01T00:00:00.123Z"},
            {"UTC", hms(0, 0, 0, 1204), "2024-05-01T00:00:00.12Z"},
            {"UTC", hms(0, 0, 0, 4), "2024-05-01T00:00:00Z"},
            {"UTC", -hms(0, 0, 1), ""},
            // 400 years: far beyond what nanoseconds hold, added without wrapping.
            {"UTC", raw(12622780800 * Decimal::kUnit), "2424-05-01T00:00:00Z"},
        },
        may1);

    EXPECT_EQ(FormatTime(hms(1, 0, 0), "UTC"), "");
    EXPECT_EQ(FormatTime(hms(1, 0, 0), "UTC2", std::nullopt), "");

    // A moment that counts as empty is written as the zero moment.
    const DateTime dec29 = eventmodel::datetime::New(1899, 12, 29, 23, 0, 0);
    EXPECT_EQ(FormatTime(hms(1, 0, 0), "UTC", dec29), "0001-01-01T00:00:00Z");
    EXPECT_EQ(FormatTime(hms(1, 0, 0), "UTC2", dec29), "010101T000000Z");

    // The wall clock of a reference with zone is written as it reads, without conversion.
    const auto berlin = zone::Location::Load("Europe/Berlin");
    ASSERT_TRUE(berlin);
    const DateTime inBerlin(zone::Time::FromCivil({2024, 5, 1, 2, 0, 0, 0}, *berlin), true);
    EXPECT_EQ(FormatTime(hms(0, 0, 1), "UTC", inBerlin), "2024-05-01T02:00:01Z");
}

TEST(TimeFormatParse, Parts) {
    using T = tfType;
    struct Case {
        const char* format;
        tfPlusMinus plusMinus;
        bool modulo;
        std::vector<timeFormatPart> parts;
    };
    const Case cases[] = {
        {"-+%hH", tfPlusMinus::kPlus, true, {{T::kHours, 2, 1, ""}}},
        {"HHHHH", tfPlusMinus::kNone, false, {{T::kHours, 4, 5, ""}}},
        {"kKkK", tfPlusMinus::kNone, false, {{T::kFraction, 4, 1, ""}}},
        {"am", tfPlusMinus::kNone, false, {{T::kAmPm, 0, 0, ""}, {T::kMinutes, 1, 0, ""}}},
        {"h\\h mm",
         tfPlusMinus::kNone,
         false,
         {{T::kHours, 1, 0, ""}, {T::kLiteral, 0, 0, "h "}, {T::kMinutes, 2, 0, ""}}},
        {"DdGx-+%",
         tfPlusMinus::kNone,
         false,
         {{T::kDays, 2, 1, ""}, {T::kHours12, 1, 1, ""}, {T::kLiteral, 0, 0, "x-+%"}}},
        {"uTc", tfPlusMinus::kNone, false, {{T::kDateTime, 0, 0, ""}}},
    };
    for (const auto& c : cases) {
        const auto f = GetTimeFormat(c.format);
        EXPECT_EQ(f->format, c.format);
        EXPECT_EQ(f->plusMinus, c.plusMinus) << c.format;
        EXPECT_EQ(f->modulo, c.modulo) << c.format;
        EXPECT_EQ(f->parts, c.parts) << c.format;
    }
    const auto f = GetTimeFormat("-D:HH:MM:Ss,kk");
    EXPECT_TRUE(f->usesDays && f->usesHours && f->usesMinutes && f->usesSeconds);
    const auto g = GetTimeFormat("G a");
    EXPECT_TRUE(g->usesHours && !g->usesDays && !g->usesMinutes && !g->usesSeconds);
}

TEST(TimeFormatCache, SameTextSameFormatUntilReset) {
    // The cache is process-wide: every run of this test uses texts of its own.
    static int run = 0;
    const std::string tag = std::to_string(++run);
    const std::string x = "x" + tag + "=h", y = "y" + tag + "=h";
    const auto held = GetTimeFormat(x);
    ASSERT_EQ(GetTimeFormat(x), held);  // a hit: now the last used format
    const auto other = GetTimeFormat(y);
    ASSERT_EQ(GetTimeFormat(y), other);
    ASSERT_EQ(GetTimeFormat(x), held);

    // Inserts never pass 1001 entries; the one after that starts a fresh table.
    const std::string fill = "fill " + tag + " ";
    bool reset = false;
    for (int i = 0; i < 1100 && !reset; ++i) {
        GetTimeFormat(fill + std::to_string(i));
        const std::size_t n = internal::CachedFormatCount();
        ASSERT_LE(n, 1001u);
        reset = n == 1;
    }
    ASSERT_TRUE(reset);

    EXPECT_EQ(GetTimeFormat(x), held);  // still the last used one, found before the table
    const auto reparsed = GetTimeFormat(y);
    EXPECT_NE(reparsed, other);
    EXPECT_EQ(reparsed->FormatTime(hms(3, 0, 0)), other->FormatTime(hms(3, 0, 0)));
    EXPECT_EQ(held->FormatTime(hms(3, 0, 0)), "x" + tag + "=3");  // a held format outlives the reset
}

TEST(RoundTime, Modes) {
    struct Case {
        int mode;
        Decimal value;
        Decimal rounded;
    };
    const Decimal max = raw(Limits::max());
    const Case cases[] = {
        {1, hms(0, 0, 12, 1), hms(0, 0, 13)},
        {1, -hms(0, 0, 12, 5000), -hms(0, 0, 12)},
        {2, hms(0, 0, 12, 3401), hms(0, 0, 12, 4000)},
        {3, hms(0, 0, 12, 3401), hms(0, 0, 12, 3500)},
        {4, hms(0, 0, 12, 3401), hms(0, 0, 12, 3410)},
        {11, hms(0, 0, 12, 5000), hms(0, 0, 13)},
        {11, -hms(0, 0, 12, 5000), -hms(0, 0, 13)},
        {12, hms(0, 0, 12, 3456), hms(0, 0, 12, 3000)},
        {13, hms(0, 0, 12, 3456), hms(0, 0, 12, 3500)},
        {14, hms(0, 0, 12, 3456), hms(0, 0, 12, 3460)},
        {21, hms(0, 0, 12, 9000), hms(0, 0, 12)},
        {21, -hms(0, 0, 12, 5000), -hms(0, 0, 13)},
        {22, -hms(0, 0, 12, 3401), -hms(0, 0, 12, 4000)},
        {23, -hms(0, 0, 12, 3401), -hms(0, 0, 12, 3500)},
        {24, -hms(0, 0, 12, 3401), -hms(0, 0, 12, 3410)},
        {100, hms(0, 12, 0, 1), hms(0, 13, 0)},
        {100, -hms(0, 1, 30), -hms(0, 1, 0)},
        {101, hms(0, 12, 59, 9000), hms(0, 12, 0)},
        {101, -hms(0, 1, 30), -hms(0, 1, 0)},
        {102, hms(0, 12, 30), hms(0, 13, 0)},
        {102, hms(0, 12, 29, 9999), hms(0, 12, 0)},
        {102, -hms(0, 0, 45), hms(0, 0, 0)},
        {102, -hms(0, 1, 30), -hms(0, 1, 0)},
        // negative modes: m acts as 20 - m
        {-1, -hms(0, 0, 12, 5000), -hms(0, 0, 13)},
        {-1, hms(0, 0, 12, 9000), hms(0, 0, 12)},
        {-80, hms(0, 12, 0, 1), hms(0, 13, 0)},
        {-82, hms(0, 12, 30), hms(0, 13, 0)},
        // values on the step stay
        {1, -hms(0, 0, 12), -hms(0, 0, 12)},
        {11, -hms(0, 0, 12), -hms(0, 0, 12)},
        {21, -hms(0, 0, 12), -hms(0, 0, 12)},
        {100, -hms(0, 1, 0), -hms(0, 1, 0)},
        {101, -hms(0, 1, 0), -hms(0, 1, 0)},
        {102, -hms(0, 1, 0), -hms(0, 1, 0)},
        // no upper bound is never rounded; nothing rounds out of the range
        {1, max, max},
        {21, max, max},
        {100, max, max},
        {-1, max, max},
        {1, raw(Limits::max() - 1), raw(Limits::max() - 1)},
        {21, raw(Limits::min()), raw(Limits::min())},
        {22, raw(Limits::min() + 1), raw(Limits::min() + 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundTime(c.value, c.mode), c.rounded) << "mode " << c.mode << ", raw " << c.value.Raw();
    }
    // Modes without a function leave the value.
    for (const int mode : {0, 5, 6, 10, 15, 16, 20, 25, 26, 99, 103, 500, -5, -83, std::numeric_limits<int>::min()}) {
        EXPECT_EQ(RoundTime(hms(0, 0, 12, 3456), mode), hms(0, 0, 12, 3456)) << "mode " << mode;
        EXPECT_TRUE(RoundsNothing(mode)) << "mode " << mode;
    }
    for (const auto& c : cases) EXPECT_FALSE(RoundsNothing(c.mode)) << "mode " << c.mode;
}

TEST(InternFormat, EqualTextsEqualKeys) {
    const FormatKey a = InternFormat("intern-test h:mm");
    const FormatKey b = InternFormat(std::string("intern-test h:mm"));
    const FormatKey c = InternFormat("intern-test h:mm:ss");
    EXPECT_NE(a.id, 0u);
    EXPECT_EQ(a.id, b.id);
    EXPECT_NE(a.id, c.id);
    EXPECT_EQ(a.text, "intern-test h:mm");
    EXPECT_EQ(c.text, "intern-test h:mm:ss");
    EXPECT_NE(InternFormat("").id, 0u);  // the empty text is a text like any other
}

Time record(Decimal t, std::string format = "m:ss") { return {t, t, std::move(format), "", false}; }

TEST(TimeStore, SlotsAreReusedLastFreedFirst) {
    TimeStore store;
    EXPECT_EQ(store.AddItem(record(hms(0, 0, 1))), 1u);
    EXPECT_EQ(store.AddItem(record(hms(0, 0, 2))), 2u);
    EXPECT_EQ(store.AddItem(record(hms(0, 0, 3))), 3u);
    EXPECT_EQ(store.RemoveItem(1), 0u);
    EXPECT_EQ(store.RemoveItem(3), 0u);
    EXPECT_EQ(store.RemoveItem(0), 0u);  // ignored, as are slots beyond the store
    EXPECT_EQ(store.RemoveItem(99), 0u);
    EXPECT_EQ(store.GetItem(1, false), Time{});  // a freed slot holds an empty record
    EXPECT_EQ(store.GetItem(3, false), Time{});
    EXPECT_EQ(store.AddItem(record(hms(0, 0, 4))), 3u);
    EXPECT_EQ(store.AddItem(record(hms(0, 0, 5))), 1u);
    EXPECT_EQ(store.AddItem(record(hms(0, 0, 6))), 4u);
    EXPECT_EQ(store.GetItem(1, false)->DecimalTime, hms(0, 0, 5));

    EXPECT_EQ(store.UpdateItem(2, record(hms(0, 0, 7))), 2u);
    EXPECT_EQ(store.GetItem(2, false)->DecimalTime, hms(0, 0, 7));
    EXPECT_EQ(store.UpdateItem(0, record(hms(0, 0, 8))), 5u);  // no slot yet: added
    EXPECT_EQ(store.UpdateItem(77, record(hms(0, 0, 9))), 6u);

    EXPECT_FALSE(store.GetItem(0, false));
    EXPECT_FALSE(store.GetItem(7, true));

    store.RemoveAll();
    EXPECT_FALSE(store.GetItem(1, false));
    EXPECT_EQ(store.AddItem(record(hms(0, 0, 1))), 1u);
    EXPECT_EQ(store.AddItem(record(hms(0, 0, 2))), 2u);
}

TEST(TimeStore, FormatsOnceOnFirstFormattedRead) {
    TimeStore store;
    const Slot s = store.AddItem({hms(0, 2, 5, 9000), hms(0, 2, 6), "m:ss", "i", false});
    EXPECT_EQ(store.GetItem(s, false)->TimeText, "m:ss");  // no text asked for: not formatted
    const auto formatted = store.GetItem(s, true);
    EXPECT_EQ(formatted->TimeText, "2:06");  // the rounded time is written
    EXPECT_TRUE(formatted->isFormatted);
    EXPECT_EQ(formatted->InfoText, "i");
    EXPECT_EQ(store.GetItem(s, false)->TimeText, "2:06");

    // The first formatted read's reference counts.
    const Slot u = store.AddItem(record(hms(1, 0, 0), "UTC"));
    EXPECT_EQ(store.GetItem(u, true, eventmodel::datetime::New(2024, 5, 1, 0, 0, 0))->TimeText, "2024-05-01T01:00:00Z");
    EXPECT_EQ(store.GetItem(u, true, eventmodel::datetime::New(2030, 1, 1, 0, 0, 0))->TimeText, "2024-05-01T01:00:00Z");

    // Overwriting makes it unformatted again; an already formatted record is kept as given.
    store.UpdateItem(u, record(hms(2, 0, 0), "h"));
    EXPECT_EQ(store.GetItem(u, true)->TimeText, "2");
    store.UpdateItem(u, {Decimal(), Decimal(), "given", "", true});
    EXPECT_EQ(store.GetItem(u, true)->TimeText, "given");
}

// Put always leaves the record {time, rounded, the key's text, no info} in the slot, whatever happened to
// the slot since the last Put: a record it may keep must be exactly that one.
TEST(TimeStore, PutLeavesExactlyItsRecord) {
    const FormatKey mss = InternFormat("m:ss"), hh = InternFormat("hh:mm:ss");
    const Decimal t = hms(0, 2, 5, 9000), r = hms(0, 2, 6);
    const Decimal far = raw(std::int64_t{1} << 40);  // a rounded time too far off for the summary
    struct Case {
        const char* name;
        // Changes the store between two Puts of the slot (the first with `first`).
        std::function<void(TimeStore&, Slot)> between;
        FormatKey first;
        Decimal rounded;
        FormatKey second;
    };
    const Case cases[] = {
        {"nothing", [](TimeStore&, Slot) {}, mss, r, mss},
        {"formatted read", [](TimeStore& st, Slot s) { EXPECT_EQ(st.GetItem(s, true)->TimeText, "2:06"); }, mss, r,
         mss},
        {"info added",
         [&](TimeStore& st, Slot s) {
             st.UpdateItem(s, {t, r, "m:ss", "i", false});
         },
         mss, r, mss},
        {"other time",
         [&](TimeStore& st, Slot s) {
             st.UpdateItem(s, {hms(0, 0, 1), r, "m:ss", "", false});
         },
         mss, r, mss},
        {"same record by UpdateItem",
         [&](TimeStore& st, Slot s) {
             st.UpdateItem(s, {t, r, "m:ss", "", false});
         },
         mss, r, mss},
        {"given as formatted",
         [&](TimeStore& st, Slot s) {
             st.UpdateItem(s, {t, r, "m:ss", "", true});
         },
         mss, r, mss},
        {"freed and taken",
         [&](TimeStore& st, Slot s) {
             st.RemoveItem(s);
             EXPECT_EQ(st.AddItem({t, r, "x", "", false}), s);
         },
         mss, r, mss},
        {"other format", [](TimeStore&, Slot) {}, mss, r, hh},
        {"rounded far off", [](TimeStore&, Slot) {}, mss, far, mss},
        {"key without number", [](TimeStore&, Slot) {}, FormatKey{"m:ss", 0}, r, FormatKey{"m:ss", 0}},
    };
    for (const auto& c : cases) {
        TimeStore store;
        const Slot slot = store.Write([&](TimeStoreWriter& w) { return w.Put(0, t, c.rounded, c.first); });
        EXPECT_EQ(store.GetItem(slot, false), (Time{t, c.rounded, c.first.text, "", false})) << c.name;
        c.between(store, slot);
        EXPECT_EQ(store.Write([&](TimeStoreWriter& w) { return w.Put(slot, t, c.rounded, c.second); }), slot) << c.name;
        EXPECT_EQ(store.GetItem(slot, false), (Time{t, c.rounded, c.second.text, "", false})) << c.name;
        EXPECT_EQ(store.Write([&](TimeStoreWriter& w) { return w.GetDecimalTime(slot); }), t) << c.name;
    }

    // Slot 0 and slots beyond the store get a new slot; GetDecimalTime knows no time there.
    TimeStore store;
    EXPECT_EQ(store.Write([&](TimeStoreWriter& w) { return w.Put(0, t, r, mss); }), 1u);
    EXPECT_EQ(store.Write([&](TimeStoreWriter& w) { return w.Put(50, t, r, mss); }), 2u);
    store.Write([&](TimeStoreWriter& w) {
        EXPECT_FALSE(w.GetDecimalTime(0));
        EXPECT_FALSE(w.GetDecimalTime(3));
        w.RemoveItem(2);
        EXPECT_EQ(w.GetDecimalTime(2), Decimal{});  // a freed slot holds the empty record
    });
}

// HoldsRun says yes only where a Put of each value would find its record already in its slot: one
// change in any slot of the run, or a run that leaves its first slot's segment or the store, is a no.
TEST(TimeStore, HoldsRunOnlyWhereEveryPutWouldKeepItsRecord) {
    const FormatKey mss = InternFormat("m:ss"), hh = InternFormat("hh:mm:ss");
    struct Values {
        TimeStoreWriter::PutValue at[4];
    };
    auto values = [&](Slot first) {
        Values v;
        for (Slot k = 0; k < 4; ++k) v.at[k] = {raw((first + k) * 10), raw((first + k) * 10 + 1), &mss};
        return v;
    };
    // Slots 1 to 1030: the first segment ends after slot 1023.
    auto filled = [&](TimeStore& store) {
        store.Write([&](TimeStoreWriter& w) {
            for (Slot s = 1; s <= 1030; ++s) EXPECT_EQ(w.Put(0, raw(s * 10), raw(s * 10 + 1), mss), s);
        });
    };
    struct Case {
        const char* name;
        Slot first;
        std::function<void(TimeStore&, Values&)> change;  // of the store or of the values asked about
        bool holds;
    };
    const Case cases[] = {
        {"as put", 5, [](TimeStore&, Values&) {}, true},
        {"the last slots of a segment", 1020, [](TimeStore&, Values&) {}, true},
        {"across the end of a segment", 1021, [](TimeStore&, Values&) {}, false},
        {"past the end of the store", 1028, [](TimeStore&, Values&) {}, false},
        {"from slot 0", 0, [](TimeStore&, Values&) {}, false},
        {"another time in the last slot", 5, [](TimeStore&, Values& v) { v.at[3].time = raw(1); }, false},
        {"another rounded time", 5, [](TimeStore&, Values& v) { v.at[1].rounded = v.at[1].time; }, false},
        {"another format", 5, [&](TimeStore&, Values& v) { v.at[2].format = &hh; }, false},
        {"a formatted read of one slot", 5, [](TimeStore& st, Values&) { (void)st.GetItem(7, true); }, false},
        {"info added to one slot", 5,
         [](TimeStore& st, Values&) {
             st.UpdateItem(6, {raw(60), raw(61), "m:ss", "i", false});
         },
         false},
        {"one slot freed", 5, [](TimeStore& st, Values&) { st.RemoveItem(8); }, false},
    };
    for (const auto& c : cases) {
        TimeStore store;
        filled(store);
        Values v = values(c.first);
        c.change(store, v);
        EXPECT_EQ(store.Write([&](TimeStoreWriter& w) { return w.HoldsRun(c.first, v.at); }), c.holds) << c.name;
    }
}

// One writer putting new slots (which grow segments and start new ones) between Puts and reads of
// older slots, as a calculation over many owners does: every Put and read sees the slot as it is now.
TEST(TimeStore, OneWriterAcrossGrowingSegments) {
    const FormatKey mss = InternFormat("m:ss");
    TimeStore store;
    std::vector<Slot> slots;
    std::vector<Decimal> want;
    store.Write([&](TimeStoreWriter& w) {
        for (std::int64_t i = 0; i < 3000; ++i) {
            slots.push_back(w.Put(0, raw(i), raw(i), mss));
            want.push_back(raw(i));
            // An older slot in another segment, then one in this segment, each changed or left as is.
            for (const std::size_t k : {static_cast<std::size_t>(i) / 2, static_cast<std::size_t>(i)}) {
                const Decimal t = i % 3 == 0 ? raw(-i) : want[k];
                EXPECT_EQ(w.Put(slots[k], t, t, mss), slots[k]) << i;
                want[k] = t;
                EXPECT_EQ(w.GetDecimalTime(slots[k]), t) << i;
            }
        }
    });
    EXPECT_EQ(std::set<Slot>(slots.begin(), slots.end()).size(), slots.size());
    for (std::size_t k = 0; k < slots.size(); ++k)
        EXPECT_EQ(store.GetItem(slots[k], false), (Time{want[k], want[k], "m:ss", "", false})) << k;
}

TEST(TimeStore, ViewsUnderOneLock) {
    TimeStore store;
    const Slot s = store.Write([](TimeStoreWriter& w) {
        const Slot a = w.AddItem(record(hms(0, 0, 1)));
        w.RemoveItem(a);
        const Slot b = w.AddItem(record(hms(0, 1, 5)));
        EXPECT_EQ(w.GetItem(b, true)->TimeText, "1:05");
        return b;
    });
    EXPECT_EQ(s, 1u);
    const std::string text = store.Read([&](const TimeStoreReader& r) { return r.GetItem(s, true)->TimeText; });
    EXPECT_EQ(text, "1:05");
    EXPECT_EQ(store.Read([](const TimeStoreReader& r) { return r.GetItem(0, true); }), nullptr);

    // A callback that throws releases the lock.
    EXPECT_THROW(store.Write([](TimeStoreWriter&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_THROW(store.Read([](const TimeStoreReader&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_EQ(store.AddItem(record(hms(0, 0, 2))), 2u);
}

// Readers format the same records at once; every one sees the whole text.
TEST(TimeStore, ConcurrentFormattedReads) {
    TimeStore store;
    constexpr int kSlots = 2000;
    for (int i = 0; i < kSlots; ++i) store.AddItem(record(hms(0, 0, i), "h:mm:ss"));
    std::vector<std::jthread> readers;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&, t] {
            if (t % 2 == 0) {
                store.Read([&](const TimeStoreReader& r) {
                    for (Slot s = 1; s <= kSlots; ++s) {
                        const std::string want = FormatTime(hms(0, 0, s - 1), "h:mm:ss");
                        if (r.GetItem(s, true)->TimeText != want) ++wrong[t];
                    }
                    return 0;
                });
            } else {
                for (Slot s = kSlots; s >= 1; --s) {
                    const auto got = store.GetItem(s, s % 3 != 0);
                    if (got->isFormatted && got->TimeText != FormatTime(hms(0, 0, s - 1), "h:mm:ss")) ++wrong[t];
                    if (!got->isFormatted && got->TimeText != "h:mm:ss") ++wrong[t];
                }
            }
        });
    }
    readers.clear();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "reader " << t;
}

// A block's slots are its own from the start; readers find its records once they are published.
TEST(TimeStoreBlock, SlotsOwnedAtOnceRecordsSeenWhenPublished) {
    TimeStore store;
    const Slot before = store.AddItem(record(hms(0, 0, 1)));
    std::set<Slot> slots{before};
    {
        TimeStoreBlock block(store);
        const Slot first = block.AddItem(record(hms(1, 0, 0)));
        EXPECT_FALSE(store.GetItem(first, false));  // not published yet: no record there
        slots.insert(first);
        // Enough records for several segments, beside additions through the store itself.
        for (int i = 1; i < 5000; ++i) {
            EXPECT_TRUE(slots.insert(block.AddItem(record(hms(1, 0, i)))).second) << i;
            if (i % 1000 == 0) {
                EXPECT_TRUE(slots.insert(store.AddItem(record(hms(5, 0, i)))).second) << i;
            }
        }
        block.Publish();
        EXPECT_EQ(store.GetItem(first, false)->DecimalTime, hms(1, 0, 0));
        const Slot after = block.AddItem(record(hms(3, 0, 0)));  // goes on after a Publish
        EXPECT_TRUE(slots.insert(after).second);
        EXPECT_FALSE(store.GetItem(after, false));
    }
    std::set<Decimal> seen;
    for (const Slot s : slots) {
        const auto got = store.GetItem(s, true);
        ASSERT_TRUE(got) << "slot " << s;  // the block published the rest when it ended
        seen.insert(got->DecimalTime);
    }
    EXPECT_EQ(seen.size(), slots.size());
    EXPECT_EQ(store.GetItem(before, true)->TimeText, "0:01");
}

// A block's Put makes the record a writer's Put makes, and the writer keeps or rewrites it as its own.
TEST(TimeStoreBlock, PutRecordsAsTheWritersPut) {
    const FormatKey mss = InternFormat("m:ss");
    TimeStore store;
    Slot a = 0, b = 0;
    {
        TimeStoreBlock block(store);
        a = block.Put(hms(0, 1, 0), hms(0, 1, 0), mss);
        b = block.Put(hms(0, 2, 0), hms(0, 2, 0), mss);
    }
    EXPECT_EQ(store.GetItem(a, false), (Time{hms(0, 1, 0), hms(0, 1, 0), "m:ss", "", false}));
    EXPECT_EQ(store.GetItem(b, true)->TimeText, "2:00");
    store.Write([&](TimeStoreWriter& w) {
        EXPECT_EQ(w.Put(a, hms(0, 1, 0), hms(0, 1, 0), mss), a);
        EXPECT_EQ(w.Put(b, hms(0, 2, 0), hms(0, 2, 0), mss), b);
    });
    EXPECT_EQ(store.GetItem(b, false), (Time{hms(0, 2, 0), hms(0, 2, 0), "m:ss", "", false}));  // unformatted again
}

// A block still open when the store is emptied leaves the refilled store alone.
TEST(TimeStoreBlock, StoreEmptiedBeforePublish) {
    TimeStore store;
    TimeStoreBlock block(store);
    const Slot stale = block.AddItem(record(hms(1, 0, 0)));
    store.RemoveAll();
    const Slot fresh = store.AddItem(record(hms(0, 0, 7)));
    block.Publish();
    EXPECT_FALSE(store.GetItem(stale, false));
    EXPECT_EQ(store.GetItem(fresh, false)->DecimalTime, hms(0, 0, 7));
    EXPECT_EQ(store.AddItem(record(hms(0, 0, 8))), fresh + 1);
}

// Blocks of several threads fill the store at once while readers read it.
TEST(TimeStoreBlock, ParallelBlocksBesideReaders) {
    TimeStore store;
    constexpr int kWriters = 6, kPerWriter = 3000;
    std::vector<std::vector<Slot>> slots(kWriters);
    std::atomic<int> writing{kWriters};
    lib::testsupport::Threads threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.Start([&, t] {
            TimeStoreBlock block(store);
            for (int i = 0; i < kPerWriter; ++i) slots[t].push_back(block.AddItem(record(hms(t, 0, i), "h:mm:ss")));
            block.Publish();
            writing.fetch_sub(1);
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.Start([&] {
            while (writing.load() > 0) {
                store.Read([](const TimeStoreReader& rd) {
                    for (Slot s = 1; s < kWriters * kPerWriter * 2; s += 7) rd.GetItem(s, true);
                });
            }
        });
    }
    threads.Join();
    for (int t = 0; t < kWriters; ++t) {
        for (int i = 0; i < kPerWriter; i += 97) {
            const auto got = store.GetItem(slots[t][i], true);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->TimeText, FormatTime(hms(t, 0, i), "h:mm:ss"));
        }
    }
}

}  // namespace
}  // namespace qelserver::events::engine::times
