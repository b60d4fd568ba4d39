#include "devices/devices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "devices/fields.h"

namespace devices {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(Duration, StringKeepsTheSignOnTheHoursAndRoundsTheSeconds) {
    const struct {
        std::int64_t ns;
        std::string_view want;
    } cases[] = {
        {0, "00:00:00.000"},
        {3723 * kSecond + kSecond / 2, "01:02:03.500"},
        {-90 * 60 * kSecond, "-1:30:00.000"},
        {-30 * 60 * kSecond, "00:30:00.000"},  // under an hour the sign is lost
        {59 * kSecond + 999'600'000, "00:00:60.000"},
        {25 * 3600 * kSecond + 61 * kSecond, "25:01:01.000"},
        {-(10 * 3600 * kSecond + kSecond / 1000), "-10:00:00.001"},
    };
    for (const auto& c : cases) EXPECT_EQ(Duration(c.ns).String(), c.want) << c.ns;
    // The most negative span has no positive counterpart; it still prints.
    EXPECT_EQ(Duration(std::numeric_limits<std::int64_t>::min()).String(), "-2562047:47:16.855");
}

TEST(Duration, SecondsAsFloatAndCutTowardZero) {
    EXPECT_DOUBLE_EQ(Duration(-1 * kSecond - kSecond / 2).Decimal(), -1.5);
    EXPECT_EQ(Duration(-1 * kSecond - kSecond / 2).Int(), -1);
    EXPECT_EQ(Duration(std::chrono::milliseconds(2999)).Int(), 2);
}

TEST(Duration, JSONWritesThreeDecimalsAndReadsWholeSeconds) {
    EXPECT_EQ(Duration(kSecond + kSecond / 2).MarshalJSON(), "1.500");
    EXPECT_EQ(Duration(3723 * kSecond + kSecond / 2).MarshalJSON(), "3723.500");
    EXPECT_EQ(Duration(-kSecond / 4).MarshalJSON(), "-0.250");
    // The longest texts, signs of values that round to zero, rounding of the float's own value; appended
    // after what the output holds.
    const struct {
        std::int64_t ns;
        std::string_view want;
    } writes[] = {
        {std::numeric_limits<std::int64_t>::max(), "9223372036.855"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036.855"},
        {-400'000, "-0.000"},
        {62'500'000, "0.062"},
        {1'000'500'000, "1.000"},
        {0, "0.000"},
    };
    for (const auto& w : writes) {
        std::string out = "[";
        eventmodel::record::ValueCodec<Duration>::Write(out, Duration(w.ns));
        EXPECT_EQ(out, "[" + std::string(w.want)) << w.ns;
    }
    const struct {
        std::string_view json;
        std::int64_t wantSeconds;
    } reads[] = {{"3723.999", 3723}, {"1.500", 1}, {"-1.5", -1}, {"0", 0}, {"2e3", 2000}, {"-0.9", 0}};
    for (const auto& r : reads) {
        Duration d(77);
        ASSERT_TRUE(d.UnmarshalJSON(r.json)) << r.json;
        EXPECT_EQ(d, Duration(r.wantSeconds * kSecond)) << r.json;
    }
    for (std::string_view bad : {"\"1.5\"", "true", "", "1.5x", "1e300", "1e400"}) {
        Duration d(77);
        auto r = d.UnmarshalJSON(bad);
        EXPECT_FALSE(r) << bad;
        EXPECT_EQ(d, Duration(77)) << bad;
        if (!r) {
            EXPECT_TRUE(r.error().HasStack()) << bad;
        }
    }
}

Position Fix(char flag, double lat, double lon, std::int64_t alt = 0) {
    Position p;
    p.Flag = PositionFlag{flag};
    p.Latitude = lat;
    p.Longitude = lon;
    p.Altitude = alt;
    return p;
}

TEST(Position, TextForms) {
    const struct {
        Position p;
        std::string_view text, coords;
    } cases[] = {
        {Fix('G', 47.5, 8.25, 410), "G,47.5,8.25,410", "47.5,8.25"},
        {Fix(0, 47.5, 8.25), ",47.5,8.25", "47.5,8.25"},
        {Fix(0, 0, 0), "", "0,0"},
        {Fix('G', 0, 0, 410), "G", "0,0"},
        {Fix('S', 0, -0.000001, -3), "S,0,-0.000001,-3", "0,-0.000001"},
        {Fix(0, 1e21, 0.1 + 0.2), ",1000000000000000000000,0.30000000000000004",
         "1000000000000000000000,0.30000000000000004"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.p.ToString(), c.text);
        EXPECT_EQ(c.p.CoordsString(), c.coords);
    }
}

TEST(Position, GreatCircleDistance) {
    const struct {
        Position a, b;
        double km;
    } cases[] = {
        {Fix(0, 0, 0), Fix(0, 0, 1), 111.19},
        {Fix(0, 47.5, 8.25), Fix(0, 47.5, 8.25), 0},
        {Fix(0, 0, 0), Fix(0, 0, 180), 20015.09},
        {Fix(0, 51.5007, -0.1246), Fix(0, 40.6892, -74.0445), 5574.84},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.a.GreatCircleDistance(&c.b), c.km, 0.01) << c.a.ToString() << " to " << c.b.ToString();
        EXPECT_NEAR(c.b.GreatCircleDistance(&c.a), c.km, 0.01);
    }
    EXPECT_EQ(Fix(0, 1, 2).GreatCircleDistance(nullptr), 0);
}

TEST(Position, JSONGoldenMixedCaseAndNulls) {
    constexpr std::string_view golden = R"({"Flag":"G","Latitude":47.5,"Longitude":-8.25,"Altitude":410})";
    auto p = record::FromJSON<Position>(golden);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->ToString(), "G,47.5,-8.25,410");
    EXPECT_EQ(record::ToJSON(*p), golden);
    EXPECT_EQ(record::ToJSON(Position{}), R"({"Flag":"","Latitude":0,"Longitude":0,"Altitude":0})");

    Position q = Fix('U', 1, 2, 3);
    ASSERT_TRUE(record::ReadJSON(R"({"flag":"","LATITUDE":5.5,"longitude":null,"Extra":[1,{"a":2}]})", q));
    EXPECT_EQ(q.ToString(), "U,5.5,2,3");  // "" and null keep what was there
}

TEST(PositionFlag, JSON) {
    const struct {
        char flag;
        std::string_view json;
    } writes[] = {{0, R"("")"}, {'G', R"("G")"}, {'"', R"("\"")"}, {'<', R"("\u003c")"}};
    for (const auto& w : writes) {
        EXPECT_EQ(PositionFlag{w.flag}.MarshalJSON(), w.json);
        PositionFlag back{'x'};
        ASSERT_TRUE(back.UnmarshalJSON(w.json)) << w.json;
        EXPECT_EQ(back.value, w.flag == 0 ? 'x' : w.flag) << w.json;
    }
    PositionFlag f{'S'};
    ASSERT_TRUE(f.UnmarshalJSON(R"("GPS")"));
    EXPECT_EQ(f.value, 'G');
    for (std::string_view bad : {"7", "\"G", "\"G\" x", "true"}) {
        PositionFlag g{'S'};
        EXPECT_FALSE(g.UnmarshalJSON(bad)) << bad;
        EXPECT_EQ(g.value, 'S') << bad;
    }
    auto wrongKind = record::FromJSON<Position>(R"({"Flag":1})");
    ASSERT_FALSE(wrongKind);
    EXPECT_NE(wrongKind.error().Text().find("Position.Flag"), std::string::npos) << wrongKind.error().Text();
}

TEST(ConnStatus, CountsInEightBits) {
    ConnStatus c;
    EXPECT_EQ(c.Get(), ConnectionStatus::kDisconnected);
    EXPECT_EQ(c.Increase(), ConnectionStatus::kConnected);
    EXPECT_EQ(c.Increase(), ConnectionStatus::kBadConnection);
    EXPECT_EQ(c.Swap(ConnectionStatus::kConnected), ConnectionStatus::kBadConnection);
    EXPECT_EQ(c.Decrease(), ConnectionStatus::kDisconnected);
    EXPECT_EQ(c.Decrease(), ConnectionStatus{-1});
    EXPECT_EQ(c.MarshalJSON(), "-1");
    c.Set(ConnectionStatus{127});
    EXPECT_EQ(c.Increase(), ConnectionStatus{-128});  // the cell holds 128; its low byte reads -128
    EXPECT_EQ(c.Get(), ConnectionStatus{-128});
    EXPECT_EQ(c.Decrease(), ConnectionStatus{127});
    for (int i = 0; i < 129; ++i) c.Increase();  // 256 in the cell
    EXPECT_EQ(c.Get(), ConnectionStatus::kDisconnected);
    EXPECT_EQ(c.MarshalJSON(), "0");
}

TEST(File, JSONGolden) {
    constexpr std::string_view golden = R"({"Customer":4711,"DeviceID":"D-0042","FileNumber":3,"Count":1250,)"
                                        R"("Created":"2024-06-01T08:30:00.25+02:00","CountWasMissing":false})";
    auto f = record::FromJSON<File>(golden);
    ASSERT_TRUE(f) << f.error().Text();
    EXPECT_EQ(f->Count, 1250);
    EXPECT_EQ(f->Created.offsetSeconds, 7200);
    EXPECT_EQ(record::ToJSON(*f), golden);
    auto lower = record::FromJSON<File>(R"({"customer":1,"deviceid":"x","unknown":null,"filenumber":null})");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->DeviceID, "x");
    for (std::string_view bad : {R"({"Count":"12"})", R"({"Created":12})", R"({"Customer":1,)"}) {
        auto r = record::FromJSON<File>(bad);
        EXPECT_FALSE(r) << bad;
    }
    auto r = record::FromJSON<File>(R"({"Count":"12"})");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("File.Count"), std::string::npos) << r.error().Text();
}

struct Typed {
    DeviceType Type;
};
const record::Table& JSONTable(const Typed*) {
    static constexpr record::Field kFields[] = {record::F<&Typed::Type>("Type")};
    static constexpr record::Table kTable{"Typed", kFields};
    return kTable;
}

TEST(DeviceType, TextBytesAndJSON) {
    const DeviceType t(kCalbrixOnline);
    EXPECT_EQ(t.Text(), "CalbrixOnline");
    EXPECT_EQ(t.MarshalBinary(),
              (std::vector<std::uint8_t>{'C', 'a', 'l', 'b', 'r', 'i', 'x', 'O', 'n', 'l', 'i', 'n', 'e'}));
    EXPECT_EQ(record::ToJSON(Typed{t}), R"({"Type":"CalbrixOnline"})");
    auto back = record::FromJSON<Typed>(R"({"type":"Vestora"})");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Type, DeviceType("Vestora"));
}

}  // namespace
}  // namespace devices
