#include "qelserver/pkg/events/engine/fields/rawdatafields/rawdatafields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::rawdatafields {
namespace {

using enginetest::SameValue;
using eventmodel::decimal::Decimal;
using eventmodel::record::Timestamp;
using eventmodel::variant::RBool;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RFloat;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;

constexpr std::int64_t kDay = 86400;

std::int64_t items(const std::string& record) { return std::count(record.begin(), record.end(), ';') + 1; }

// A participant of bib 17, and a passing of it with every item set.
class RawDataFieldsTest : public enginetest::EventFixture {
protected:
    void SetUp() override {
        AddContest(1, "10 km");
        pid = AddParticipant(17, 1);
        id = *E().Participants->IDByPID(pid);
        full.ID = 42;
        full.PID = id;
        full.TimingPoint = "Finish";
        full.Result = 5;
        full.Time = Decimal::FromRaw(37'234'560);  // 1:02:03.456
        auto& p = full.Passing;
        p.Transponder = "A1";
        p.Position = {47.5, 9.25, 0, ""};
        p.Hits = 7;
        p.RSSI = -60;
        p.Battery = Decimal::FromRaw(29'000);
        p.Temperature = 21;
        p.WakeupCounter = 123;
        p.LoopID = 2;
        p.Channel = 3;
        p.InternalData = "int";
        p.StatusFlags = 5;
        p.DeviceID = "D-1";
        p.DeviceName = "Box";
        p.OrderID = 9;
        p.Port = 3601;
        p.FileNo = 4;
        p.PassingNo = 77;
        p.Customer = 8;
        // 2025-05-05T10:20:30.123456789Z
        p.UTCTime = Timestamp{.seconds = 1'746'440'430, .nanos = 123'456'789, .offsetSeconds = 0};
    }

    std::unique_ptr<GetValueEnv> with(const eventmodel::RawData& rd) {
        auto env = memdb::gen::NewGetValueEnv();
        env->CurrentRawDataEntry = std::make_shared<const eventmodel::RawData>(rd);
        return env;
    }
    Variant value(std::string_view name, const eventmodel::RawData& rd) { return Value(name, pid, with(rd).get()); }

    PartID pid = 0;
    std::int64_t id = 0;
    eventmodel::RawData full;
};

TEST_F(RawDataFieldsTest, NamesAliasesAndValues) {
    struct Case {
        std::string_view name;
        std::string_view text;
        Variant want;
    };
    const std::vector<Case> cases{
        {"rd_id", "RD_ID", RInt(42)},
        {"RD_TIMINGPOINT", "RD_TimingPoint", RString("Finish")},
        {"RD_Bib", "RD_Bib", RInt(17)},
        {"rd_idbib", "RD_Bib", RInt(17)},
        {"RD_PID", "RD_PID", RInt(id)},
        {"RD_Transponder", "RD_Transponder", RString("A1")},
        {"rd_time", "RD_Time", RDecimal(Decimal::FromRaw(37'234'560))},
        {"RD_Result", "RD_Result", RInt(5)},
        {"RD_DecoderID", "RD_DeviceID", RString("D-1")},
        {"RD_DecoderName", "RD_DeviceName", RString("Box")},
        {"RD_Hits", "RD_Hits", RInt(7)},
        {"RD_RSSI", "RD_RSSI", RInt(-60)},
        {"RD_LoopID", "RD_LoopID", RInt(2)},
        {"RD_ChannelID", "RD_Channel", RInt(3)},
        {"RD_OrderID", "RD_OrderID", RInt(9)},
        {"RD_WakeupCounter", "RD_WakeupCounter", RInt(123)},
        {"RD_Battery", "RD_Battery", RDecimal(Decimal::FromRaw(29'000))},
        {"RD_Temperature", "RD_Temperature", RInt(21)},
        {"RD_StatusFlags", "RD_StatusFlags", RInt(5)},
        {"RD_Latitude", "RD_Latitude", RFloat(47.5)},
        {"RD_Longitude", "RD_Longitude", RFloat(9.25)},
        {"RD_Port", "RD_Port", RInt(3601)},
        {"RD_Invalid", "RD_Invalid", RBool(false)},
        {"RD_IsMarker", "RD_IsMarker", RBool(false)},
        {"RD_FileNo", "RD_FileNo", RInt(4)},
        {"RD_PassingNo", "RD_PassingNo", RInt(77)},
        {"RD_Customer", "RD_Customer", RInt(8)},
    };
    for (const auto& c : cases) {
        auto f = Field(c.name);
        EXPECT_EQ(f->ToString(false, 0), c.text) << c.name;
        EXPECT_TRUE(SameValue(value(c.name, full), c.want)) << c.name;
    }
    RawDataFields family(E().PartIDs());
    for (std::string_view name : {"RD", "RD_", "RD_RecordV3", "RD_Timex", "XD_ID"}) {
        EXPECT_FALSE(family.GetField(name, IsFieldMode::kAll, nullptr)) << name;
    }
    for (std::string_view name :
         {"RD_Received", "rd_recevied", "RD_UTCTime", "RD_Record", "RD_RecordV2", "RD_RecordJSON"}) {
        EXPECT_TRUE(family.GetField(name, IsFieldMode::kAll, nullptr)) << name;
    }
}

TEST_F(RawDataFieldsTest, PointsInTimeKeepTheirZone) {
    full.Passing.Received = Timestamp{.seconds = 1'746'440'430, .nanos = 0, .offsetSeconds = 7200};
    const Variant received = value("RD_Received", full);
    ASSERT_EQ(eventmodel::variant::GetType(received), eventmodel::variant::kTypeDateTime);
    EXPECT_EQ(received.toString(), "2025-05-05T12:20:30+02:00");
    // The zero time is the model's zero date.
    EXPECT_TRUE(SameValue(value("RD_Received", eventmodel::RawData{}),
                          eventmodel::variant::RDateTime(eventmodel::datetime::DateTime())));
}

TEST_F(RawDataFieldsTest, EveryHandleGetsTheValueAndNoEntryGivesEmptyValues) {
    auto env = with(full);
    auto ids = Values("RD_ID", {pid, pid, 99}, env.get());
    ASSERT_EQ(ids->Len(), 3);
    for (std::int64_t i = 0; i < 3; ++i) EXPECT_TRUE(SameValue(ids->Item(i), RInt(42)));
    for (auto* e : {static_cast<GetValueEnv*>(nullptr), memdb::gen::NewGetValueEnv().release()}) {
        std::unique_ptr<GetValueEnv> owner(e);
        auto values = Values("RD_ID", {pid, pid}, e);
        ASSERT_EQ(values->Len(), 2);
        EXPECT_TRUE(eventmodel::variant::IsEmpty(values->Item(0)));
        EXPECT_TRUE(eventmodel::variant::IsEmpty(Value("RD_Record", pid, e)));
    }
}

TEST_F(RawDataFieldsTest, SemicolonLayouts) {
    eventmodel::RawData unknown;  // participant ID without handle, nothing set
    unknown.PID = 999;
    eventmodel::RawData own = full;  // no transponder: the bib
    own.Passing.Transponder.clear();
    own.Passing.DeviceName.clear();
    own.Passing.OrderID = 0;
    own.Passing.StatusFlags = 0;
    own.Passing.UTCTime = {};
    struct Case {
        std::string what;
        const eventmodel::RawData& rd;
        std::string v1, v2;
    };
    const std::vector<Case> cases{
        {"full", full, "42;A1;;01:02:03.456;9;7;-60;;1;3;2;123;2.9;21;5;Box;;3601;D-1",
         "77;A1;2025-05-05;10:20:30.123;9;7;-60;int;1;3;2;;123;2.9;21;5;Box;4;3601;D-1"},
        {"own", own, "42;17;;01:02:03.456;0;7;-60;;1;3;2;123;2.9;21;0;D-1;;3601;D-1",
         "77;17;;01:02:03.456;;7;-60;int;1;3;2;;123;2.9;21;;D-1;4;3601;D-1"},
        {"unknown", unknown, "0;0;;00:00:00.000;0;0;0;;0;0;0;0;0;0;0;;;0;",
         "0;0;;00:00:00.000;;0;0;;0;0;0;;0;0;0;;;0;0;"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(SameValue(value("RD_Record", c.rd), RString(c.v1))) << c.what;
        EXPECT_TRUE(SameValue(value("RD_RecordV2", c.rd), RString(c.v2))) << c.what;
    }
}

TEST_F(RawDataFieldsTest, LayoutTwoDates) {
    struct Case {
        Timestamp utc;
        std::string date, clock;
    };
    const std::vector<Case> cases{
        // Day 3 of year 1: a day count, two digits at least.
        {{.seconds = Timestamp::kYearOneSeconds + 2 * kDay + 3661, .nanos = 5'000'000}, "0000-00-02", "01:01:01.005"},
        {{.seconds = Timestamp::kYearOneSeconds + 400 * kDay}, "0000-00-400", "00:00:00.000"},
        // In its own zone: 23:30 UTC at +02:00 is the next day.
        {{.seconds = 1'746'487'800, .offsetSeconds = 7200}, "2025-05-06", "01:30:00.000"},
    };
    for (const auto& c : cases) {
        full.Passing.UTCTime = c.utc;
        const std::string v2 = FormatRecordV2(full, 17);
        EXPECT_EQ(v2, "77;A1;" + c.date + ";" + c.clock + ";9;7;-60;int;1;3;2;;123;2.9;21;5;Box;4;3601;D-1");
    }
}

TEST_F(RawDataFieldsTest, DeviceTextsCannotShiftItems) {
    full.Passing.Transponder = "A;1\r\n";
    full.Passing.DeviceName = "x;y";
    full.Passing.DeviceID = "d\n;";
    full.Passing.InternalData = "i;j\r";
    const std::string v1 = FormatRecord(full, 17), v2 = FormatRecordV2(full, 17);
    EXPECT_EQ(items(v1), 19) << v1;
    EXPECT_EQ(items(v2), 20) << v2;
    EXPECT_EQ(v1, "42;A,1  ;;01:02:03.456;9;7;-60;;1;3;2;123;2.9;21;5;x,y;;3601;d ,");
    EXPECT_EQ(v2, "77;A,1  ;2025-05-05;10:20:30.123;9;7;-60;i,j ;1;3;2;;123;2.9;21;5;x,y;4;3601;d ,");
    // The JSON record keeps the texts as they are.
    EXPECT_NE(FormatRecordJSON(full, 17).find(R"("Transponder":"A;1\r\n")"), std::string::npos);
}

TEST_F(RawDataFieldsTest, JSONRecord) {
    full.Passing.Transponder = "<A&1>";
    const std::string want =
        R"({"ID":42,"PID":)" + std::to_string(id) +
        R"(,"TimingPoint":"Finish","Result":5,"Time":3723.456,"Invalid":false,"Passing":{"Transponder":"\u003cA\u00261\u003e",)"
        R"("Position":{"Latitude":47.5,"Longitude":9.25,"Altitude":0,"Flag":""},"Hits":7,"RSSI":-60,"Battery":2.9,)"
        R"("Temperature":21,"WUC":123,"LoopID":2,"Channel":3,"InternalData":"int","StatusFlags":5,"DeviceID":"D-1",)"
        R"("DeviceName":"Box","OrderID":9,"Port":3601,"IsMarker":false,"FileNo":4,"PassingNo":77,"Customer":8,)"
        R"("Received":"0001-01-01T00:00:00Z","UTCTime":"2025-05-05T10:20:30.123456789Z"},"Bib":17})";
    EXPECT_TRUE(SameValue(value("RD_RecordJSON", full), RString(want)));
    eventmodel::RawData unknown;
    unknown.PID = 999;
    const std::string none = FormatRecordJSON(unknown, 0);
    EXPECT_TRUE(none.ends_with(R"("UTCTime":"0001-01-01T00:00:00Z"},"Bib":0})")) << none;
    EXPECT_TRUE(SameValue(value("RD_RecordJSON", unknown), RString(none)));
    // Years JSON time stamps cannot hold give no record.
    for (std::int64_t seconds : {Timestamp::kYearOneSeconds - 400 * 366 * kDay, std::int64_t{253'402'300'800}}) {
        full.Passing.UTCTime = Timestamp{.seconds = seconds};
        EXPECT_EQ(FormatRecordJSON(full, 17), "") << seconds;
    }
    full.Passing.UTCTime = {};
    full.Passing.Received = Timestamp{.seconds = 253'402'300'800};  // 10000-01-01
    EXPECT_EQ(FormatRecordJSON(full, 17), "");
}

}  // namespace
}  // namespace qelserver::events::engine::fields::rawdatafields
