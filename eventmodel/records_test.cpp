#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "eventmodel/archives/archives.h"
#include "eventmodel/contest.h"
#include "eventmodel/history.h"
#include "eventmodel/invoice/invoice.h"
#include "eventmodel/participant.h"
#include "eventmodel/pay/pay.h"
#include "eventmodel/record/reader.h"
#include "eventmodel/record/record.h"
#include "eventmodel/server.h"
#include "eventmodel/split.h"
#include "eventmodel/timing.h"
#include "eventmodel/trigger.h"
#include "lib/utf8/utf8.h"

namespace eventmodel {
namespace {

// Golden texts: one line per record type, "Name {json}"; the key lists and orders come from the record
// definitions, the values exercise every value form.
std::map<std::string, std::string> LoadGolden(const std::string& file) {
    std::ifstream in("testdata/" + file);
    std::map<std::string, std::string> golden;
    for (std::string line; std::getline(in, line);) {
        const auto blank = line.find(' ');
        if (blank != std::string::npos) golden[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return golden;
}

struct Codec {
    std::function<std::string()> zero;                       // JSON of a default record
    std::function<std::string(const std::string&)> rewrite;  // read, then write again
};

template <class T>
Codec CodecOf() {
    return Codec{[] { return record::ToJSON(T{}); },
                 [](const std::string& json) {
                     auto v = record::FromJSON<T>(json);
                     return v ? record::ToJSON(*v) : "error: " + v.error().Text();
                 }};
}

const std::map<std::string, Codec>& Codecs() {
    static const std::map<std::string, Codec> codecs{
        {"Contest", CodecOf<Contest>()},
        {"ContestStatistics", CodecOf<ContestStatistics>()},
        {"ContestStatisticsResult", CodecOf<ContestStatisticsResult>()},
        {"AgeGroup", CodecOf<AgeGroup>()},
        {"BibRange", CodecOf<BibRange>()},
        {"CustomField", CodecOf<CustomField>()},
        {"EntryFee", CodecOf<EntryFee>()},
        {"EntryFeeItem", CodecOf<EntryFeeItem>()},
        {"Voucher", CodecOf<Voucher>()},
        {"TableValue", CodecOf<TableValue>()},
        {"UserDefinedField", CodecOf<UserDefinedField>()},
        {"Passing", CodecOf<Passing>()},
        {"PassingPosition", CodecOf<PassingPosition>()},
        {"PassingToProcess", CodecOf<PassingToProcess>()},
        {"TimesAddResponseItem", CodecOf<TimesAddResponseItem>()},
        {"RawData", CodecOf<RawData>()},
        {"RawDataReduced", CodecOf<RawDataReduced>()},
        {"RawDataWithAdditionalFields", CodecOf<RawDataWithAdditionalFields>()},
        {"RawDataFilter", CodecOf<RawDataFilter>()},
        {"RawDataDistinctValues", CodecOf<RawDataDistinctValues>()},
        {"TimingPoint", CodecOf<TimingPoint>()},
        {"TimingPointRule", CodecOf<TimingPointRule>()},
        {"RawDataRule", CodecOf<RawDataRule>()},
        {"Result", CodecOf<Result>()},
        {"Time", CodecOf<Time>()},
        {"Overwrite", CodecOf<Overwrite>()},
        {"ChipFileEntry", CodecOf<ChipFileEntry>()},
        {"Split", CodecOf<Split>()},
        {"Ranking", CodecOf<Ranking>()},
        {"TeamScore", CodecOf<TeamScore>()},
        {"GroupTimes", CodecOf<GroupTimes>()},
        {"GroupTime", CodecOf<GroupTime>()},
        {"Participant", CodecOf<Participant>()},
        {"ParticipantNewResponse", CodecOf<ParticipantNewResponse>()},
        {"ParticipantAndDummyCount", CodecOf<ParticipantAndDummyCount>()},
        {"ImportResult", CodecOf<ImportResult>()},
        {"SaveValueArrayItem", CodecOf<SaveValueArrayItem>()},
        {"RegistrationRequestRecord", CodecOf<RegistrationRequestRecord>()},
        {"RegistrationRequest", CodecOf<RegistrationRequest>()},
        {"RegistrationRequestResponseRecord", CodecOf<RegistrationRequestResponseRecord>()},
        {"RegistrationRequestResponse", CodecOf<RegistrationRequestResponse>()},
        {"OPDataPayment", CodecOf<OPDataPayment>()},
        {"OPData", CodecOf<OPData>()},
        {"TriggerSettings", CodecOf<TriggerSettings>()},
        {"WebHook", CodecOf<WebHook>()},
        {"WebHookMessage", CodecOf<WebHookMessage>()},
        {"Exporter", CodecOf<Exporter>()},
        {"HistoryEntry", CodecOf<HistoryEntry>()},
        {"HistoryCount", CodecOf<HistoryCount>()},
        {"HistoryParticipantFilter", CodecOf<HistoryParticipantFilter>()},
        {"HistoryFilter", CodecOf<HistoryFilter>()},
        {"ChatMessage", CodecOf<ChatMessage>()},
        {"Version", CodecOf<Version>()},
        {"ForwardingInfo", CodecOf<ForwardingInfo>()},
        {"SimpleAPIItem", CodecOf<SimpleAPIItem>()},
        {"Party", CodecOf<invoice::Party>()},
        {"PaymentTerms", CodecOf<invoice::PaymentTerms>()},
        {"Invoice", CodecOf<invoice::Invoice>()},
        {"SourceItem", CodecOf<invoice::SourceItem>()},
        {"WebSourceItem", CodecOf<invoice::WebSourceItem>()},
        {"Item", CodecOf<invoice::Item>()},
        {"WithDetails", CodecOf<invoice::WithDetails>()},
        {"WithSum", CodecOf<invoice::WithSum>()},
        {"Filter", CodecOf<invoice::Filter>()},
        {"Settings", CodecOf<invoice::Settings>()},
        {"MethodOption", CodecOf<pay::MethodOption>()},
        {"CreateRequest", CodecOf<pay::CreateRequest>()},
        {"CreateResult", CodecOf<pay::CreateResult>()},
        {"FinishResult", CodecOf<pay::FinishResult>()},
        {"CaptureResponse", CodecOf<pay::CaptureResponse>()},
        {"ArchiveParticipation", CodecOf<archives::Participation>()},
        {"ArchiveParticipant", CodecOf<archives::Participant>()},
        {"ArchiveContest", CodecOf<archives::Contest>()},
        {"ArchiveEvent", CodecOf<archives::Event>()},
        {"ArchiveMatch", CodecOf<archives::Match>()},
        {"ArchiveParticipationExt", CodecOf<archives::ParticipationExt>()},
        {"Archive", CodecOf<archives::Archive>()},
    };
    return codecs;
}

TEST(Golden, EveryRecordHasBothGoldenTexts) {
    const auto full = LoadGolden("records_full.txt");
    const auto zero = LoadGolden("records_zero.txt");
    for (const auto& [name, codec] : Codecs()) {
        EXPECT_TRUE(full.contains(name)) << name;
        EXPECT_TRUE(zero.contains(name)) << name;
    }
}

TEST(Golden, FilledRecordsRoundTripByteForByte) {
    for (const auto& [name, json] : LoadGolden("records_full.txt")) {
        ASSERT_TRUE(Codecs().contains(name)) << name;
        const std::string once = Codecs().at(name).rewrite(json);
        EXPECT_EQ(once, json) << name;
        EXPECT_EQ(Codecs().at(name).rewrite(once), json) << name;
    }
}

TEST(Golden, DefaultRecordsWriteTheirZeroForms) {
    for (const auto& [name, json] : LoadGolden("records_zero.txt")) {
        ASSERT_TRUE(Codecs().contains(name)) << name;
        EXPECT_EQ(Codecs().at(name).zero(), json) << name;
        EXPECT_EQ(Codecs().at(name).rewrite(json), json) << name;
    }
}

bool IsValidUTF8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = lib::utf8::ValidLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Read, write, read, write over every record type: the two writes are equal and valid UTF-8. The inputs are
// each filled golden record with one of its values at a time replaced by an odd value of
// testdata/odd_values.txt (one JSON value a line: invalid UTF-8, lone surrogates, years beyond 9999, huge
// numbers, other kinds); an input the reader refuses is fine, one it accepts must come back stable.
TEST(Golden, OddInputsReadAndWriteStably) {
    std::ifstream in("testdata/odd_values.txt", std::ios::binary);
    std::vector<std::string> odd;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) odd.push_back(line);
    ASSERT_GT(odd.size(), 10u);
    std::size_t accepted = 0;
    for (const auto& [name, json] : LoadGolden("records_full.txt")) {
        const Codec& codec = Codecs().at(name);
        std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and length of each top-level value
        record::Reader r(json);
        bool first = true;
        std::string_view key, raw;
        std::string scratch;
        ASSERT_TRUE(r.BeginObject()) << name;
        while (r.NextKey(first, key, scratch) == record::Reader::Next::kItem && r.ReadRaw(raw)) {
            spans.emplace_back(std::size_t(raw.data() - json.data()), raw.size());
        }
        for (const auto& [at, size] : spans) {
            for (const std::string& value : odd) {
                const std::string input = json.substr(0, at) + value + json.substr(at + size);
                const std::string once = codec.rewrite(input);
                if (once.starts_with("error: ")) continue;
                ++accepted;
                EXPECT_TRUE(IsValidUTF8(once)) << name << " " << ::testing::PrintToString(input);
                EXPECT_EQ(codec.rewrite(once), once) << name << " " << ::testing::PrintToString(input);
            }
        }
    }
    EXPECT_GT(accepted, 1000u);  // the corpus reaches the writers, not just the readers' errors
}

// Lower-cases the keys of a JSON text (every "..." directly followed by ':').
std::string LowerKeys(const std::string& json) {
    std::string out = json;
    for (std::size_t i = 0; (i = out.find("\":", i)) != std::string::npos; i += 2) {
        std::size_t start = out.rfind('"', i - 1);
        for (std::size_t k = start + 1; k < i; ++k) out[k] = static_cast<char>(std::tolower(out[k]));
    }
    return out;
}

TEST(Readers, AcceptKeysInAnyCaseAndSkipUnknownOnes) {
    for (const auto& [name, json] : LoadGolden("records_full.txt")) {
        const std::string lowered = LowerKeys(json);
        const std::string extra = "{\"NoSuchKey\":{\"a\":[1,{\"b\":null}]}," + lowered.substr(1);
        EXPECT_EQ(Codecs().at(name).rewrite(extra), json) << name;
    }
}

TEST(Readers, TruncatedAndMangledTextsFailCleanly) {
    for (const auto& [name, json] : LoadGolden("records_full.txt")) {
        const Codec& codec = Codecs().at(name);
        for (std::size_t n = 0; n < json.size(); ++n) {
            EXPECT_TRUE(codec.rewrite(json.substr(0, n)).starts_with("error: ")) << name << " cut at " << n;
        }
        // Single-byte damage may still read (a digit for a digit); it must never crash or read out of bounds.
        std::uint32_t seed = 12345;
        for (int i = 0; i < 200; ++i) {
            seed = seed * 1664525 + 1013904223;
            std::string bad = json;
            bad[seed % bad.size()] = static_cast<char>(seed >> 24);
            (void)codec.rewrite(bad);
        }
    }
}

TEST(Readers, NullLeavesFieldsAtTheirValues) {
    auto c = record::FromJSON<Contest>(R"({"ID":5,"Name":null,"AgeStart":null,"Length":null,"OrderPos":null})");
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_EQ(record::ToJSON(*c), record::ToJSON(Contest{.ID = 5}));
    auto rd = record::FromJSON<RawData>(R"({"Passing":null,"Time":null,"TimingPoint":null})");
    ASSERT_TRUE(rd);
    EXPECT_EQ(record::ToJSON(*rd), record::ToJSON(RawData{}));
}

TEST(Readers, WrongKindsAndBadValuesAreErrors) {
    EXPECT_FALSE(record::FromJSON<Contest>(R"({"AgeStart":"2024-99"})"));
    EXPECT_FALSE(record::FromJSON<Contest>(R"({"Length":true})"));
    EXPECT_FALSE(record::FromJSON<Contest>(R"({"Length":"abc"})"));
    EXPECT_FALSE(record::FromJSON<Passing>(R"({"LoopID":256})"));
    EXPECT_FALSE(record::FromJSON<Passing>(R"({"Received":"yesterday"})"));
    auto bad = record::FromJSON<RawData>(R"({"Passing":{"Hits":"many"}})");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().Text().find("Passing.Hits"), std::string::npos) << bad.error().Text();
    // A Decimal also reads from a quoted number.
    auto q = record::FromJSON<RawData>(R"({"Time":"12.5"})");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->Time, decimal::Decimal::FromRaw(125000));
}

TEST(Timing, RenamedAndOmittedKeys) {
    Passing p;
    p.WakeupCounter = 9;
    const std::string json = record::ToJSON(p);
    EXPECT_NE(json.find("\"WUC\":9"), std::string::npos);
    EXPECT_EQ(json.find("WakeupCounter"), std::string::npos);

    RawDataWithAdditionalFields rd;
    rd.ID = 4;
    rd.Bib = 12;
    const std::string plain = record::ToJSON(rd);
    EXPECT_EQ(plain.find("\"Fields\""), std::string::npos);
    EXPECT_TRUE(plain.starts_with("{\"ID\":4,\"PID\":0,"));
    EXPECT_TRUE(plain.ends_with("},\"Bib\":12}"));
    rd.Fields.emplace();
    EXPECT_EQ(record::ToJSON(rd), plain) << "an empty map is left out too";

    RawDataFilter f;
    EXPECT_EQ(record::ToJSON(f), "{}");
    f.MinTime = decimal::Decimal::FromRaw(100000);
    EXPECT_EQ(record::ToJSON(f), R"({"MinTime":10})");
    f = RawDataFilter{};
    f.LoopID = std::vector<std::uint8_t>{1, 2};
    f.TimingPoint = std::vector<std::string>{};
    EXPECT_EQ(record::ToJSON(f), R"({"LoopID":"AQI="})");
    auto back = record::FromJSON<RawDataFilter>(R"({"loopid":[1,2],"Channel":"Aw=="})");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->LoopID, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(*back->Channel, (std::vector<std::uint8_t>{3}));
}

TEST(Timing, NotFiledDetectionsKeepTheirNegatedStatus) {
    EXPECT_EQ(RawData::ResultFor(times_add::kNoParticipant, 3), -7);
    EXPECT_EQ(RawData::ResultFor(times_add::kDoubleDetection, 3), -3);
    EXPECT_EQ(RawData::ResultFor(times_add::kFiledResultsChanged, 3), 3);
    EXPECT_TRUE(times_add::IsFiled(times_add::kFiledNewParticipant));
    EXPECT_FALSE(times_add::IsFiled(times_add::kNotAParticipantTime));
}

TEST(Timing, RawDataFilterSelectsByEveryGivenCriterion) {
    RawData rd;
    rd.ID = 10;
    rd.TimingPoint = "Finish";
    rd.Time = decimal::FromInt(100);
    rd.Result = 2;
    rd.Passing.LoopID = 2;
    rd.Passing.StatusFlags = 0x10;  // a bit of class 2
    rd.Passing.Battery = decimal::Decimal::FromRaw(29000);
    rd.Passing.IsMarker = true;
    const std::pair<std::string_view, bool> cases[] = {
        {"{}", true},
        {R"({"ID":[]})", true},
        {R"({"ID":[9,10]})", true},
        {R"({"ID":[9]})", false},
        {R"({"MinID":10,"MaxID":10})", true},
        {R"({"MinID":11})", false},
        {R"({"MaxID":9})", false},
        {R"({"TimingPoint":["FINISH"]})", true},
        {R"({"TimingPoint":["Start"]})", false},
        {R"({"MinTime":100,"MaxTime":100})", true},
        {R"({"MinTime":100.0001})", false},
        {R"({"MaxTime":99.9999})", false},
        {R"({"Result":[2]})", true},
        {R"({"LoopID":"AQI="})", true},
        {R"({"LoopID":"AQ=="})", false},
        {R"({"Battery":[2.9]})", true},
        {R"({"Battery":[3]})", false},
        {R"({"StatusFlags":[1,2]})", true},
        {R"({"StatusFlags":[1,3,4]})", false},
        {R"({"IsMarker":[false]})", false},
        {R"({"IsMarker":[true],"TimingPoint":["finish"],"MinID":1})", true},
    };
    for (const auto& [json, want] : cases) {
        auto f = record::FromJSON<RawDataFilter>(json);
        ASSERT_TRUE(f) << json;
        EXPECT_EQ(f->Matches(rd), want) << json;
    }
    EXPECT_TRUE(StatusFlagsInClass(0x40, 1));
    EXPECT_TRUE(StatusFlagsInClass(0x01, 3));
    EXPECT_TRUE(StatusFlagsInClass(0x80, 4));
    EXPECT_FALSE(StatusFlagsInClass(0xFF, 5));
}

TEST(Timing, TimingPointRuleMatchesItsCriteria) {
    Passing p;
    p.DeviceID = "D-42";
    p.LoopID = 1;
    p.Channel = 2;
    p.OrderID = 7;
    const Decimal t = decimal::FromInt(50);
    const auto rule = [](auto set) {
        TimingPointRule r;
        set(r);
        return r;
    };
    EXPECT_TRUE(TimingPointRule{}.Matches(p, t)) << "an empty rule matches every detection";
    EXPECT_TRUE(
        rule([](auto& r) { r.DecoderID = "d-42", r.LoopID = 1, r.ChannelID = 2, r.OrderID = 7; }).Matches(p, t));
    EXPECT_FALSE(rule([](auto& r) { r.DecoderID = "D-43"; }).Matches(p, t));
    EXPECT_FALSE(rule([](auto& r) { r.LoopID = 2; }).Matches(p, t));
    EXPECT_FALSE(rule([](auto& r) { r.ChannelID = 1; }).Matches(p, t));
    EXPECT_FALSE(rule([](auto& r) { r.OrderID = 8; }).Matches(p, t));
    EXPECT_TRUE(rule([&](auto& r) { r.MinTime = t, r.MaxTime = t; }).Matches(p, t));
    EXPECT_FALSE(rule([](auto& r) { r.MinTime = decimal::FromInt(51); }).Matches(p, t));
    EXPECT_FALSE(rule([](auto& r) { r.MaxTime = decimal::FromInt(49); }).Matches(p, t));
}

TEST(Timing, ChipFileTextForm) {
    std::vector<std::size_t> skipped;
    const auto entries = ParseChipFile("ABC;101\r\nbad line\r\nx;y;z\r\n\r\nDEF;102\nabc;103\r\n", &skipped);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(skipped, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(entries[1].Transponder, "DEF");
    EXPECT_EQ(entries[1].Identification, "102");
    EXPECT_EQ(FormatChipFile(entries), "ABC;101\r\nDEF;102\r\nabc;103");
    ASSERT_NE(FindChip(entries, "def"), nullptr);
    EXPECT_EQ(FindChip(entries, "def")->Identification, "102");
    EXPECT_EQ(FindChip(entries, "ABC")->Identification, "101");
    EXPECT_EQ(FindChip(entries, "GHI"), nullptr);
    EXPECT_TRUE(ParseChipFile("").empty());
}

TEST(Timing, ChipFileStoredTextSplitsOnlyAtCRLF) {
    const auto lf = ParseChipFile("A1;101\nA2;101", nullptr, ChipFileLines::kCRLFOnly);
    EXPECT_TRUE(lf.empty());  // one line with three fields
    const auto crlf = ParseChipFile("A1;101\r\nA2;1\n2\r\n", nullptr, ChipFileLines::kCRLFOnly);
    ASSERT_EQ(crlf.size(), 2u);
    EXPECT_EQ(crlf[1].Identification, "1\n2");
}

// Written and read again, a chip file gives the same entries in either mode; "A;x\r\r" (an upload whose
// last identification keeps one CR) lost that CR on the second read.
TEST(Timing, ChipFileReadsBackItsOwnText) {
    auto pairs = [](const std::vector<ChipFileEntry>& entries) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : entries) out.emplace_back(e.Transponder, e.Identification);
        return out;
    };
    const std::string_view texts[] = {"A;x\r\r",     "A;x\r",        "A;x\r\r\nB;y\r\r", "A;\r\n;\r",
                                      "A;x\r\r\r\n", "\r;\r\n\n;\n", "A;x\n\r",          "A;x"};
    for (const ChipFileLines mode : {ChipFileLines::kCRLFOrLF, ChipFileLines::kCRLFOnly}) {
        for (const std::string_view text : texts) {
            const auto first = ParseChipFile(text, nullptr, mode);
            const std::string written = FormatChipFile(first);
            EXPECT_EQ(pairs(ParseChipFile(written, nullptr, mode)), pairs(first))
                << ::testing::PrintToString(std::string(text)) << " mode " << int(mode);
        }
    }
    EXPECT_EQ(ParseChipFile("A;x\r\r")[0].Identification, "x\r");
    EXPECT_EQ(FormatChipFile(ParseChipFile("A;x\r\r")), "A;x\r\r\n");
}

TEST(Contests, LengthInMetres) {
    const std::pair<std::string_view, std::int64_t> cases[] = {
        {"km", 100000000}, {"KM", 100000000}, {"miles", 160934000}, {"Miles", 160934000}, {"m", 100000}, {"", 100000}};
    for (const auto& [unit, raw] : cases) {
        Contest c;
        c.Length = decimal::FromInt(10);
        c.LengthUnit = unit;
        EXPECT_EQ(c.LengthInMeters().Raw(), raw) << unit;
    }
    Contest c;
    EXPECT_EQ(c.EventDay(), 1);
    c.Day = 3;
    EXPECT_EQ(c.EventDay(), 3);
}

TEST(Splits, DistanceInMetres) {
    Split s;
    s.Distance = decimal::FromInt(1);
    s.DistanceUnit = "miles";
    EXPECT_EQ(s.DistanceInMeters().Raw(), 16093440);
    s.Distance = decimal::FromInt(5);
    s.DistanceUnit = "Km";
    EXPECT_EQ(s.DistanceInMeters(), decimal::FromInt(5000));
}

TEST(Splits, PaceAndSpeedModesBecomeWindowsAfterThePreviousSplit) {
    const auto D = [](std::int64_t i) { return decimal::FromInt(i); };
    struct Case {
        std::int64_t mode;
        std::int64_t min, max;
        Decimal meters;
        std::optional<Decimal> from, to;
    };
    const Decimal mile = decimal::Decimal::FromRaw(16093440);
    const Case cases[] = {
        {split::kSpeedKmh, 20, 40, D(10000), D(900), D(1800)},
        {split::kSpeedMs, 0, 5, D(1000), D(200), std::nullopt},
        {split::kSpeedMph, 10, 0, mile, std::nullopt, D(360)},
        {split::kPacePerKm, 240, 360, D(5000), D(1200), D(1800)},
        {split::kPacePer100m, 60, 0, D(1500), D(900), std::nullopt},
        {split::kPacePerMile, 0, 600, mile, std::nullopt, D(600)},
    };
    for (const Case& c : cases) {
        Split s;
        s.TimeMode = c.mode;
        s.TimeMin = D(c.min);
        s.TimeMax = D(c.max);
        auto w = s.WindowAfterPrevious(c.meters);
        ASSERT_TRUE(w) << c.mode;
        EXPECT_EQ(w->from, c.from) << c.mode;
        EXPECT_EQ(w->to, c.to) << c.mode;
    }
    Split plain;
    plain.TimeMode = split::kFromPrevious;
    EXPECT_FALSE(plain.WindowAfterPrevious(D(1000)));
}

TEST(Splits, SpeedOrPaceUnitComesFromTheSplitOrItsSport) {
    struct Case {
        std::string_view given;
        std::int64_t sport;
        bool imperial;
        std::string_view want;
    };
    const Case cases[] = {
        {"KM/H", 1, false, "km/h"}, {"None", 5, true, "none"},     {"", 4, true, "min/100m"}, {"", 5, false, "km/h"},
        {"", 11, true, "mph"},      {"knots", 250, false, "none"}, {"", 1, false, "min/km"},  {"", 1, true, "min/mile"},
    };
    for (const Case& c : cases) {
        Split s;
        s.SpeedOrPace = c.given;
        s.TypeOfSport = c.sport;
        EXPECT_EQ(s.SpeedOrPaceUnit(c.imperial), c.want) << c.given << " " << c.sport;
    }
}

TEST(Splits, GroupTimesTypeIsReadWithoutCase) {
    EXPECT_EQ(ParseGroupTimesType("StartTimes"), GroupTimesType::kStartTimes);
    EXPECT_EQ(ParseGroupTimesType("FINISHTIMELIMITS"), GroupTimesType::kFinishTimeLimits);
    auto bad = ParseGroupTimesType("waves");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), "unsupported type");
    EXPECT_EQ(lib::log::errors::No(bad.error()), -400);
}

TEST(Splits, GroupTimeOfAWaveHasNoItemAndOneOfAContestCarriesTheContest) {
    GroupTime wave;
    wave.ID = record::RawJSON::Text("WAVE \"A\"");
    wave.Time = decimal::FromInt(36000);
    wave.Count = 12;
    EXPECT_EQ(record::ToJSON(wave), R"({"ID":"WAVE \"A\"","Time":36000,"Count":12})");

    Contest c;
    c.ID = 3;
    c.Name = "10 km";
    GroupTime contest;
    contest.ID = record::RawJSON::Int(3);
    contest.Item = record::ToRawJSON(c);
    const std::string json = record::ToJSON(contest);
    EXPECT_TRUE(json.starts_with(R"({"ID":3,"Time":0,"Item":{"ID":3,"Name":"10 km",)")) << json;
    auto back = record::FromJSON<GroupTime>(json);
    ASSERT_TRUE(back);
    auto item = record::FromJSON<Contest>(back->Item.text);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Name, "10 km");
}

TEST(Lists, RecordListsReadAndWriteAsArrays) {
    std::vector<Ranking> list(2);
    list[0].Name = "Overall";
    list[0].Sort = std::vector<std::string>{"Time"};
    list[0].SortDesc = std::vector<bool>{true};
    const std::string json = record::ToJSON(list);
    EXPECT_EQ(json, R"([{"ID":0,"Name":"Overall","Group":null,"Sort":["Time"],"SortDesc":[true],"UseTies":false,)"
                    R"("ContestSort":false,"Filter":"","GroupName":""},{"ID":0,"Name":"","Group":null,"Sort":null,)"
                    R"("SortDesc":null,"UseTies":false,"ContestSort":false,"Filter":"","GroupName":""}])");
    auto back = record::ListFromJSON<Ranking>(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(record::ToJSON(*back), json);
}

TEST(Participants, StatusTextsAndNamedBits) {
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, ""}, {1, "OOC"}, {2, "DSQ"}, {3, "DNF"}, {4, "DNS"}, {5, "n/a"}, {6, ""}, {-1, ""}, {INT64_MIN, ""}};
    for (const auto& [status, text] : cases) EXPECT_EQ(StatusText(status), text) << status;

    EXPECT_EQ(BooleanFieldBit("EntryFeePaid"), 26);
    EXPECT_EQ(BooleanFieldBit("flag_nameok"), 30);
    EXPECT_EQ(BooleanFieldBit("MultiStarter"), 23);
    EXPECT_EQ(BooleanFieldBit("Paid"), -1);
    Participant p;
    p.Booleans = (std::int64_t{1} << 25) | (std::int64_t{1} << 40) | 5;  // bits without a named field
    p.SetFlag(participant::kOnline, true);
    p.SetFlag(participant::kCertificate, true);
    p.SetFlag(participant::kCertificate, false);
    EXPECT_TRUE(p.Flag(participant::kOnline));
    EXPECT_FALSE(p.Flag(participant::kCertificate));
    EXPECT_EQ(p.Booleans, (std::int64_t{1} << 25) | (std::int64_t{1} << 40) | (std::int64_t{1} << 28) | 5);
}

TEST(Participants, JSONNeverCarriesThePasswordForm) {
    auto full = record::FromJSON<Participant>(LoadGolden("records_full.txt").at("Participant"));
    ASSERT_TRUE(full) << full.error().Text();
    full->Password = "5F4DCC3B5AA765D61D8327DEB882CF99";
    EXPECT_EQ(record::ToJSON(*full).find("5F4DCC3B"), std::string::npos);
}

TEST(Participants, PaymentsLeaveOutEmptyFeesCommentAndCancel) {
    OPDataPayment p;
    p.ID = 2;
    p.Amount = decimal::FromInt(35);
    const std::string json = record::ToJSON(p);
    EXPECT_EQ(json.find("Fees"), std::string::npos) << json;
    EXPECT_EQ(json.find("Comment"), std::string::npos) << json;
    EXPECT_EQ(json.find("Canceled"), std::string::npos) << json;
    auto item = record::FromJSON<SaveValueArrayItem>(R"({"bib":7,"BIB":8,"value":"x","Nope":1})");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Bib, 8);
    EXPECT_EQ(item->Value.asText(), "x");
}

TEST(Rights, HasFollowsAreaAndAction) {
    struct Case {
        std::string_view rights, right;
        bool want;
    };
    const Case cases[] = {
        {"null", "data", false},
        {R"({"*":[]})", "anything.at.all", true},
        {R"({"data":[]})", "data", true},
        {R"({"data":[]})", "data.read", false},
        {R"({"data":["*"]})", "data.read", true},
        {R"({"data":["read"]})", "data.read", true},
        {R"({"data":["read"]})", "data.Read", false},
        {R"({"data":["read"]})", "data.read.more", true},
        {R"({"data":["read"]})", "data.write.read", false},
        {R"({"data":["read"]})", "", false},
        {R"({"":[]})", "", true},
        {R"({"other":["*"]})", "data", false},
    };
    for (const Case& c : cases) {
        auto r = UserRightsFromJSON(c.rights);
        ASSERT_TRUE(r) << c.rights;
        EXPECT_EQ(r->Has(c.right), c.want) << c.rights << " " << c.right;
    }
    EXPECT_EQ(UserRightsToJSON(UserRights::All()), R"({"*":["*"]})");
    EXPECT_EQ(UserRightsToJSON(UserRights{}), "null");
    EXPECT_FALSE(UserRightsFromJSON(R"({"data":"read"})"));
    EXPECT_FALSE(UserRightsFromJSON(R"(null,"areas":{"*":["*"]})")) << "nothing may follow the rights";
}

TEST(Chat, MessagesAreCutAtCharacterBoundariesAndKeptToTheLast500) {
    std::vector<ChatMessage> chat;
    const record::Timestamp at{1714551630, 0, 7200};
    const ChatMessage& first = AddChatMessage(chat, {.u = "Anna", .m = std::string(20000, 'x')}, at);
    EXPECT_EQ(first.i, 1);
    EXPECT_EQ(first.d, "2024-05-01T10:20:30+0200");
    EXPECT_EQ(first.m.size(), 10000u);
    // "é" is two bytes: 4999 of them and one "€" (three bytes) cross the limit.
    std::string text;
    for (int i = 0; i < 4999; ++i) text += "é";
    text += "€";
    const ChatMessage& second = AddChatMessage(chat, {.m = text}, record::Timestamp{1714551630, 0, 0});
    EXPECT_EQ(second.m.size(), 9998u);
    EXPECT_EQ(second.d, "2024-05-01T08:20:30+0000");
    EXPECT_EQ(CutUTF8("ab€", 4), "ab");
    EXPECT_EQ(CutUTF8("ab€", 5), "ab€");
    EXPECT_EQ(CutUTF8("abc", 10), "abc");
    for (int i = 0; i < 499; ++i) AddChatMessage(chat, {.m = "hi"}, at);
    ASSERT_EQ(chat.size(), kMaxChatMessages);
    EXPECT_EQ(chat.front().i, 2) << "the 501st message pushes the oldest out";
    EXPECT_EQ(chat.back().i, 501);
}

TEST(Chat, TheOlderXMLFormIsReadAndWrittenBackAsJSON) {
    auto xml = ReadChatMessages(
        "<msg><i>4</i><u>Anna &amp; Ben</u><d>2024-05-01T10:20:30+0200</d><m>start &lt;now&gt;</m></msg>"
        "<msg><i>5</i><u>Carl</u><m>ok</m></msg>");
    ASSERT_TRUE(xml) << xml.error().Text();
    EXPECT_EQ(record::ToJSON(*xml),
              R"([{"i":4,"u":"Anna \u0026 Ben","d":"2024-05-01T10:20:30+0200","m":"start \u003cnow\u003e"},)"
              R"({"i":5,"u":"Carl","d":"","m":"ok"}])");
    auto json = ReadChatMessages(record::ToJSON(*xml));
    ASSERT_TRUE(json);
    EXPECT_EQ(record::ToJSON(*json), record::ToJSON(*xml));
    EXPECT_TRUE(ReadChatMessages("")->empty());
    EXPECT_FALSE(ReadChatMessages("<msg><i>4</i>"));
    EXPECT_FALSE(ReadChatMessages("<msg><i>four</i></msg>"));
    EXPECT_FALSE(ReadChatMessages("[{"));
}

TEST(WebHooks, NumbersOfNewHooksAndDefaultFields) {
    std::vector<WebHook> hooks(2);
    hooks[0].ID = 3, hooks[0].OrderPos = 10;
    hooks[1].ID = 7, hooks[1].OrderPos = 2;
    WebHook fresh;
    AssignWebHookNumbers(hooks, fresh);
    EXPECT_EQ(fresh.ID, 8);
    EXPECT_EQ(fresh.OrderPos, 11);
    WebHook kept;
    kept.ID = 5, kept.OrderPos = 1;
    AssignWebHookNumbers(hooks, kept);
    EXPECT_EQ(kept.ID, 5);
    EXPECT_EQ(kept.OrderPos, 1);

    WebHook h;
    h.Type = WebHookType::kRawDataAdded;
    EXPECT_EQ(h.MessageFields(), std::vector<std::string>{"ID"});
    h.Type = WebHookType::kParticipantChanged;
    EXPECT_EQ(h.MessageFields(), std::vector<std::string>{"Bib"});
    h.Type = WebHookType::kSettingsChangeCounter;
    EXPECT_EQ(h.MessageFields(), (std::vector<std::string>{"ModJobID", "ModJobIDSettings"}));
    h.Fields = std::vector<std::string>{"Lastname"};
    EXPECT_EQ(h.MessageFields(), std::vector<std::string>{"Lastname"});
}

TEST(Exporters, LineEndingsAndASCII) {
    Exporter e;
    const std::pair<std::string_view, std::string_view> endings[] = {{"CR", "\r"},  {"lf", "\n"}, {"CrLf", "\r\n"},
                                                                     {"tab", "\t"}, {"", ""},     {"NL", ""}};
    for (const auto& [name, text] : endings) {
        e.LineEnding = name;
        EXPECT_EQ(e.LineEndingText(), text) << name;
    }
    EXPECT_EQ(e.Encode("Zoë €5"), "Zoë €5");
    e.Encoding = "ascii";
    EXPECT_EQ(e.Encode("Zoë €5"), "Zo\xEB ?5");
}

TEST(Archives, OnlyIdAndDateOfBirthAreAlwaysWritten) {
    archives::Participant p;
    p.ID = 9;
    p.DateOfBirth = date::Date(1000);
    EXPECT_EQ(record::ToJSON(p), R"({"ID":9,"DateOfBirth":"1972-09-27"})");
    p.Participations.emplace();
    p.AddFields.emplace();
    EXPECT_EQ(record::ToJSON(p), R"({"ID":9,"DateOfBirth":"1972-09-27"})");
    p.Participations->push_back({.Event = "E1", .Contest = 2, .Bib = 5});
    EXPECT_EQ(record::ToJSON(p),
              R"({"ID":9,"DateOfBirth":"1972-09-27","Participations":[{"Event":"E1","Contest":2,"Bib":5}]})");
}

TEST(Archives, SearchByLeadingPartsOfTheName) {
    archives::Archive a;
    a.Participants.emplace();
    a.Participants->push_back(
        {.ID = 1, .RegNo = "R1", .Lastname = "Müller", .Firstname = "Anna", .DateOfBirth = date::Date(1000)});
    a.Participants->push_back({.ID = 2, .Lastname = "Mü", .Firstname = "Bert"});
    a.Participants->push_back({.ID = 3, .Lastname = "Anders", .Firstname = "Müller"});
    const auto ids = [&](std::string_view search, std::int64_t max = 0) {
        std::vector<std::int64_t> out;
        for (const auto& m : a.FindMatches(search, max)) out.push_back(m.ID);
        return out;
    };
    EXPECT_EQ(ids("mü"), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(ids("MÜLLER, a"), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(ids("mü, b"), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(ids("anna"), (std::vector<std::int64_t>{})) << "a first name alone finds nobody";
    EXPECT_EQ(ids("m", 1), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(a.FindMatches("mül", 0).front().Year, 1972);

    EXPECT_EQ(a.HighestRegNo(), 0) << "R1 is not a number";
    a.Participants->push_back({.ID = 4, .RegNo = "120"});
    a.Participants->push_back({.ID = 5, .RegNo = "99"});
    EXPECT_EQ(a.HighestRegNo(), 120);
    EXPECT_EQ(archives::GetEntry(a, 0, "R1")->ID, 1);
    EXPECT_EQ(archives::GetEntry(a, 3, "")->ID, 3);
    using Case = std::tuple<std::int64_t, std::string_view, std::string_view>;
    for (const auto& [id, reg, msg] :
         {Case{0, "", "no id or regNo given"}, Case{42, "", "entry not found"}, Case{0, "R9", "entry not found"}}) {
        auto r = archives::GetEntry(a, id, reg);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), msg);
        EXPECT_EQ(lib::log::errors::No(r.error()), -400);
    }
}

TEST(Archives, AnUnreadableStoredArchiveIsNeverOverwritten) {
    const std::string stored = R"({"Participants":[{"ID":1,"Lastname":"Müller","DateOfBirth":"1970-01-01"}],)"
                               R"("Events":[{"ID":"E1","Name":"Run","Date":"2023-05-01","Contests":null}]})";
    archives::Store good(stored);
    EXPECT_FALSE(good.ReadError());
    auto text = good.Write();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, stored);

    archives::Store empty("");
    EXPECT_FALSE(empty.ReadError());
    EXPECT_EQ(*empty.Write(), R"({"Participants":null,"Events":null})");

    const std::string damaged = stored.substr(0, stored.size() - 5);
    archives::Store bad(damaged);
    ASSERT_TRUE(bad.ReadError());
    EXPECT_FALSE(bad.Content().Participants) << "read as an empty archive";
    EXPECT_TRUE(bad.Content().FindMatches("m", 0).empty());
    bad.Content().Participants.emplace().push_back({.ID = 2});
    auto refused = bad.Write();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Text().starts_with("archive is unreadable, not overwriting it: "))
        << refused.error().Text();
    EXPECT_EQ(lib::log::errors::No(refused.error()), -500);
    bad.DiscardUnreadable();
    EXPECT_EQ(*bad.Write(), R"({"Participants":[{"ID":2,"DateOfBirth":""}],"Events":null})");
}

}  // namespace
}  // namespace eventmodel
