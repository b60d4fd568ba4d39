#include "timing/pkg/devices/types/serialline/serialline.h"

#include <algorithm>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "serialio/serialiotest/serialiotest.h"
#include "timing/pkg/devices/types/usbbox/usbboxsim/usbboxsim.h"

namespace timing::devices::types::serialline {
namespace {

using namespace std::chrono_literals;
using lib::testsupport::CapturedLog;
using lib::testsupport::WaitFor;
using lib::testsupport::WaitUntil;
using serialio::serialiotest::LineChange;
using serialio::serialiotest::PtyPair;

// One canned line per model, each fitting its rule and no earlier one.
const std::string kCP520 =
    "TT 0012"
    "0042"
    " "
    "C1 "
    "12:34:56.789012";  // 30
const std::string kCP540 =
    "T  0042"
    "  M1 C1 "
    " "
    " 12:34:56.7890"
    "  0000 0000";                                          // 41
const std::string kTdC8000 = " 0042 C1  12:34:56.7891  0";  // 26
const std::string kTimy = " 0042 C0  12:34:56,7890";        // 23
const std::string kREI2 =
    "0R0000000000"
    "00042"
    "0000000000000"
    "123456"
    "7890"
    "00000000";                                                       // 48
const std::string kTimeMachine = "001 002 0003 12:34:56.7 00000042";  // 32
const std::string kBibScanner = "42";

zone::Time tod(int h, int m, int s, int nanos) {
    return zone::Time::FromUnix(zone::kZeroUnix + h * 3600 + m * 60 + s, nanos, zone::Location::UTC());
}

TEST(SerialLineTest, RecognitionTakesTheFirstRuleThatFits) {
    struct Case {
        std::string name;
        std::string line;
        std::string_view model;  // "" for none
    };
    const Case cases[] = {
        {"CP520", kCP520, "Tag Heuer CP520"},
        {"CP540", kCP540, "Tag Heuer CP540"},
        {"TDC8000", kTdC8000, "Alge TDC8000"},
        {"TDC8000 short form", "n0042", "Alge TDC8000"},
        {"Timy", kTimy, "Alge Timy"},
        {"REI2 at 48", kREI2, "REI2"},
        {"REI2 at 50 with a blank at 48", kREI2 + " 1", "REI2"},
        {"time machine", kTimeMachine, "time machine"},
        {"bib scanner", kBibScanner, "bib scanner"},
        {"signed bib", "-7", "bib scanner"},
        {"bib beyond int64 is still digits", "99999999999999999999", "bib scanner"},
        // Near misses.
        {"empty", "", ""},
        {"one blank", " ", ""},
        {"short with blanks at 0 and 5", " 0042 ", ""},
        {"CP520 one byte short", kCP520.substr(1), ""},
        {"CP540 without blank at 15", std::string(41, 'x'), ""},
        {"TDC8000 length 5 without n", "m0042", ""},
        {"REI2 at 50 without blank at 48", kREI2 + "x1", ""},
        {"REI2 at 49", kREI2 + " ", ""},
        {"text", "hello world", ""},
        {"sign alone", "+", ""},
        // "é" covers bytes 10 and 11: byte 11 starts no character, so it is no blank.
        {"multi-byte character covering 11", std::string("TT 0012004") + "\xc3\xa9" + "C1 12:34:56.789012", ""},
        {"invalid UTF-8", "\xff\xfe\xfd", ""},
    };
    for (const Case& c : cases) {
        const SerialParser* p = determineDeviceByLine(c.line);
        EXPECT_EQ(p ? p->Type() : std::string_view(), c.model)
            << c.name << ": \"" << c.line << "\" (" << c.line.size() << " bytes)";
    }
    EXPECT_EQ(kCP520.size(), 30u);
    EXPECT_EQ(kCP540.size(), 41u);
    EXPECT_EQ(kTdC8000.size(), 26u);
    EXPECT_EQ(kREI2.size(), 48u);
}

TEST(SerialLineTest, ParsersReadTheirColumns) {
    const SerialCP520 cp520;
    const SerialCP540 cp540;
    const SerialTdC8000 tdc;
    const SerialAlgeTimy timy;
    const SerialREI2 rei2;
    const SerialTimeMachine tm;
    const SerialBibScanner scanner;
    struct Case {
        std::string name;
        const SerialParser* parser;
        std::string line;
        std::int64_t bib;
        zone::Time time;
        std::string error = {};
    };
    const Case cases[] = {
        {"CP520", &cp520, kCP520, 42, tod(12, 34, 56, 789012000)},
        {"CP520 empty", &cp520, "", 0, {}},
        {"CP520 bad bib keeps the time", &cp520,
         "TT 0012"
         "00x2"
         " C1 12:34:56.789012",
         0, tod(12, 34, 56, 789012000)},
        {"CP520 bad time keeps the bib",
         &cp520,
         "TT 0012"
         "0042"
         " C1 12:34:99.789012",
         42,
         {}},
        {"CP540 full form", &cp540, kCP540, 42, tod(12, 34, 56, 789000000)},
        {"CP540 one colon: minutes", &cp540,
         "A  0042"
         "  M1 C1 "
         " "
         "    34:56.7890"
         "  0000 0000",
         42, tod(0, 34, 56, 789000000)},
        {"CP540 no colon: seconds", &cp540,
         "T  0042"
         "  M1 C1 "
         " "
         "       56.7890"
         "  0000 0000",
         42, tod(0, 0, 56, 789000000)},
        // The colons of the whole line decide, wherever they lie.
        {"CP540 one colon in the last byte",
         &cp540,
         "T  0042"
         "  M1 C1 "
         " "
         "       56.7890"
         "  0000 000:",
         42,
         {}},
        {"CP540 minutes and a colon elsewhere",
         &cp540,
         "T  0042"
         "  M1:C1 "
         " "
         "    34:56.7890"
         "  0000 0000",
         42,
         {}},
        // Colons where the usual time has them, but no blank before it: read as the field stands.
        {"CP540 three-digit hour",
         &cp540,
         "T  0042"
         "  M1 C1 "
         " "
         "112:34:56.7890"
         "  0000 0000",
         42,
         {}},
        {"CP540 full time one byte to the left", &cp540,
         "T  0042"
         "  M1 C1 "
         " "
         "12:34:56.78901"
         "  0000 0000",
         42, tod(12, 34, 56, 789010000)},
        {"CP540 not T or A", &cp540, "X" + kCP540.substr(1), 0, {}, "not time data"},
        {"CP540 empty", &cp540, "", 0, {}, "not time data"},
        {"TDC8000", &tdc, kTdC8000, 42, tod(12, 34, 56, 789100000)},
        {"TDC8000 m line has no bib", &tdc, "m0042 C1  12:34:56.7891  0", 0, tod(12, 34, 56, 789100000)},
        {"TDC8000 empty", &tdc, "", 0, {}},
        // Too short for a word around the bib: read byte by byte.
        {"TDC8000 short form", &tdc, "n0042", 42, {}},
        {"Timy comma", &timy, kTimy, 42, tod(12, 34, 56, 789000000)},
        {"Timy period", &timy, " 0042 C0  12:34:56.7890", 42, tod(12, 34, 56, 789000000)},
        {"Timy empty", &timy, "", 0, {}},
        {"Timy comma where no period goes", &timy, " 0042 C0  12,34:56,7891", 42, {}},
        {"REI2 period inserted", &rei2, kREI2, 42, tod(12, 34, 56, 789000000)},
        {"REI2 empty", &rei2, "", 0, {}, "empty line"},
        // Time bytes other than ten digits go through the field with its period.
        {"REI2 fraction padded with blanks", &rei2,
         "0R0000000000"
         "00042"
         "0000000000000"
         "123456"
         "78  "
         "00000000",
         42, tod(12, 34, 56, 780000000)},
        {"REI2 blank in the time",
         &rei2,
         "0R0000000000"
         "00042"
         "0000000000000"
         " 23456"
         "7890"
         "00000000",
         42,
         {}},
        {"REI2 hour out of range",
         &rei2,
         "0R0000000000"
         "00042"
         "0000000000000"
         "243456"
         "7890"
         "00000000",
         42,
         {}},
        {"REI2 short", &rei2, kREI2.substr(0, 47), 0, {}, "REI2: line too short: " + kREI2.substr(0, 47)},
        {"time machine", &tm, kTimeMachine, 42, tod(12, 34, 56, 700000000)},
        {"time machine up to 30 bytes has no bib", &tm, kTimeMachine.substr(0, 30), 0, tod(12, 34, 56, 700000000)},
        {"time machine empty", &tm, "", 0, {}},
        {"time machine eight-digit bib", &tm, "001 002 0003 12:34:56.7 12345678", 12345678, tod(12, 34, 56, 700000000)},
        {"signed bib", &cp520,
         "TT 0012"
         "-042"
         " C1 12:34:56.789012",
         -42, tod(12, 34, 56, 789012000)},
        {"scanner", &scanner, "+0042", 42, {}},
        {"scanner text", &scanner, "abc", 0, {}},
        {"scanner empty", &scanner, "", 0, {}},
        // Every length a word of digits reads, and the first past it.
        {"scanner one digit", &scanner, "7", 7, {}},
        {"scanner three digits", &scanner, "123", 123, {}},
        {"scanner five digits", &scanner, "12345", 12345, {}},
        {"scanner eight digits", &scanner, "12345678", 12345678, {}},
        {"scanner nine digits", &scanner, "123456789", 123456789, {}},
        {"scanner bad last digit", &scanner, "123x", 0, {}},
        {"hour out of range",
         &cp520,
         "TT 0012"
         "0042"
         " C1 24:34:56.789012",
         42,
         {}},
        {"one-digit hour", &tdc, " 0042 C1   2:34:56.7891  0", 42, tod(2, 34, 56, 789100000)},
        {"bad digit in the usual form",
         &cp520,
         "TT 0012"
         "0042"
         " C1 12:3x:56.789012",
         42,
         {}},
        {"period for a colon",
         &cp520,
         "TT 0012"
         "0042"
         " C1 12.34:56.789012",
         42,
         {}},
        {"byte past ASCII in the hour",
         &cp520,
         "TT 0012"
         "0042"
         " C1 1\xc3:34:56.789012",
         42,
         {}},
        {"fraction digits past the ninth are cut", &cp540,
         "T  0042"
         "  M1 C1 "
         " "
         "5.123456789012"
         "  0000 0000",
         42, tod(0, 0, 5, 123456789)},
        {"no digit past the ninth either",
         &cp540,
         "T  0042"
         "  M1 C1 "
         " "
         "5.12345678901x"
         "  0000 0000",
         42,
         {}},
        // Fractions of one to eight digits are read in one word; a bad byte anywhere in them rejects.
        {"eight fraction digits", &cp540,
         "T  0042"
         "  M1 C1 "
         " "
         "    5.12345678"
         "  0000 0000",
         42, tod(0, 0, 5, 123456780)},
        {"one fraction digit", &cp520,
         "TT 0012"
         "0042"
         " C1 12:34:56.7     ",
         42, tod(12, 34, 56, 700000000)},
        {"seven fraction digits", &cp520,
         "TT 0012"
         "0042"
         " C1 2:34:56.1234567",
         42, tod(2, 34, 56, 123456700)},
        {"a short field's fraction", &cp540,
         "T  0042"
         "  M1 C1 "
         " "
         "         5.1  "
         "  0000 0000",
         42, tod(0, 0, 5, 100000000)},
        {"bad first fraction digit",
         &cp520,
         "TT 0012"
         "0042"
         " C1 12:34:56.x89012",
         42,
         {}},
        {"bad middle fraction digit",
         &cp520,
         "TT 0012"
         "0042"
         " C1 12:34:56.78:012",
         42,
         {}},
        {"bad last fraction digit",
         &cp520,
         "TT 0012"
         "0042"
         " C1 12:34:56.78901\xc3",
         42,
         {}},
        {"a period for a digit",
         &cp540,
         "T  0042"
         "  M1 C1 "
         " "
         "    5.1234.678"
         "  0000 0000",
         42,
         {}},
    };
    CapturedLog log;
    for (const Case& c : cases) {
        // Parsed from a copy of its exact size, so that a read past the line's end is caught.
        const auto bytes = std::make_unique<char[]>(c.line.size());
        std::copy(c.line.begin(), c.line.end(), bytes.get());
        auto d = c.parser->Parse(std::string_view(bytes.get(), c.line.size()));
        if (!c.error.empty()) {
            ASSERT_FALSE(d) << c.name;
            EXPECT_EQ(d.error().Text(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(d) << c.name << ": " << d.error().Text();
        EXPECT_EQ(d->Bib, c.bib) << c.name;
        EXPECT_TRUE(d->Time.Equal(c.time)) << c.name << ": " << d->Time.Unix() << "." << d->Time.Nanosecond();
        EXPECT_EQ(d->Raw, c.line) << c.name;
    }
    EXPECT_EQ(timy.Parse(kTimy)->Channel, "C0");
    EXPECT_TRUE(log.sink->Has("error while parsing time")) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has("line: TT 001200x2")) << log.sink->Text();
    // Timy's field is shown as read, its commas as periods.
    EXPECT_TRUE(log.sink->Has("12.34:56.7891")) << log.sink->Text();
}

TEST(SerialLineTest, FieldErrorIsLoggedOnce) {
    CapturedLog log;
    auto d = SerialCP520().Parse(
        "TT 0012"
        "00x2"
        " C1 12:34:56.789012");
    ASSERT_TRUE(d);
    EXPECT_EQ(log.sink->Count("line: "), 1u) << log.sink->Text();
}

TEST(SerialLineTest, PassingCarriesBibAndTimeOnly) {
    const eventmodel::Passing p = passingOf(*SerialCP520().Parse(kCP520));
    EXPECT_EQ(p.Transponder, "42");
    EXPECT_EQ(p.UTCTime, TimestampOf(tod(12, 34, 56, 789012000)));
    EXPECT_TRUE(p.DeviceID.empty());
    EXPECT_EQ(passingOf(serialData{}).Transponder, "0");
}

// ---- on a pseudo-terminal ----

class BoxTest : public testing::Test {
protected:
    ~BoxTest() override {
        if (box_) box_->Close();
    }
    std::shared_ptr<Box> box() {
        if (!box_) box_ = New(pty_.PortPath(), 9600);
        return box_;
    }
    std::shared_ptr<PassingStream> started() {
        auto s = box()->GetPassingsStream();
        EXPECT_FALSE(s->Start());
        return s;
    }
    // Receives in a task of its own, so a hang fails instead of blocking the test.
    static std::optional<eventmodel::Passing> recv(PassingStream& s) {
        auto f = std::async(std::launch::async, [&] { return s.Recv(zone::Location::UTC()); });
        if (!WaitFor(f, "a passing")) {
            ADD_FAILURE() << "no passing";
            s.Close();
        }
        return f.get();
    }

    usbbox::usbboxsim::RecordingPorts ports_;
    PtyPair pty_;
    std::shared_ptr<Box> box_;
};

TEST_F(BoxTest, LineEndsReadAlike) {
    auto s = started();
    for (std::string_view end : {"\r\n", "\r", "\n"}) {
        ASSERT_TRUE(pty_.Write(kCP520 + std::string(end)));
        auto p = recv(*s);
        ASSERT_TRUE(p) << "ended by " << testing::PrintToString(std::string(end));
        EXPECT_EQ(p->Transponder, "42");
    }
    // A line feed that follows a lone carriage return on its own is no empty line.
    ASSERT_TRUE(pty_.Write(kCP520.substr(0, 10)));
    ASSERT_TRUE(pty_.Write(kCP520.substr(10) + "\r"));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(pty_.Write("\n" + kCP520.substr(0, 7) + "0007" + kCP520.substr(11) + "\n"));
    EXPECT_EQ(recv(*s)->Transponder, "42");
    EXPECT_EQ(recv(*s)->Transponder, "7");
    EXPECT_EQ(box()->DeviceType(), ::devices::DeviceType("Tag Heuer CP520"));
    EXPECT_EQ(ports_.Last(pty_.PortPath())->Modes().front().BaudRate, 9600);
}

TEST_F(BoxTest, TwoStreamsGetEveryPassingInOrderAndTheLastCloseClosesThePort) {
    CapturedLog log;
    auto a = started();
    auto b = started();
    EXPECT_EQ(box()->StreamCount(), 2);
    EXPECT_TRUE(box()->ConnOpen());
    // The port opens once, with DTR switched off.
    EXPECT_EQ(ports_.Opens(pty_.PortPath()), 1);
    EXPECT_EQ(ports_.Last(pty_.PortPath())->Lines(), (std::vector<LineChange>{{LineChange::DTR, false, {}}}));

    // A line of no model is dropped, an invalid byte sequence neither; recognition goes on.
    ASSERT_TRUE(pty_.Write("hello world\n" + kBibScanner + "\n\xff\xfe\n7\n"));
    // Each passing waits until every stream took it, so the two are read in turn.
    std::vector<std::string> gotA, gotB;
    for (int i = 0; i < 3; ++i) {
        auto pa = recv(*a);
        auto pb = recv(*b);
        ASSERT_TRUE(pa && pb);
        gotA.push_back(pa->Transponder);
        gotB.push_back(pb->Transponder);
    }
    EXPECT_EQ(gotA, (std::vector<std::string>{"42", "0", "7"}));
    EXPECT_EQ(gotB, gotA);
    EXPECT_TRUE(log.sink->Has("could not determine device type")) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has("Detected BibScanner for line: 42")) << log.sink->Text();

    EXPECT_FALSE(a->Close());
    EXPECT_TRUE(box()->ConnOpen());
    EXPECT_FALSE(a->Recv(zone::Location::UTC()));
    EXPECT_FALSE(b->Close());
    EXPECT_FALSE(box()->ConnOpen());
    EXPECT_TRUE(box()->IsExpired());

    // A new start opens the port anew; the model stays.
    auto c = started();
    EXPECT_EQ(ports_.Opens(pty_.PortPath()), 2);
    ASSERT_TRUE(pty_.Write("x\n"));
    EXPECT_EQ(recv(*c)->Transponder, "0");
    EXPECT_EQ(box()->DeviceType(), ::devices::DeviceType("bib scanner"));
}

TEST_F(BoxTest, DeviceGoneEndsEveryStreamAfterWhatWasReceived) {
    auto a = started();
    auto b = started();
    ASSERT_TRUE(pty_.Write(kCP520 + "\n"));
    std::this_thread::sleep_for(100ms);
    pty_.CloseMaster();
    for (auto* s : {a.get(), b.get()}) {
        auto p = recv(*s);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Transponder, "42");
    }
    for (auto* s : {a.get(), b.get()}) EXPECT_FALSE(recv(*s));
    EXPECT_TRUE(WaitUntil([&] { return !box()->ConnOpen(); }, "the port closed"));
    EXPECT_EQ(box()->StreamCount(), 0);
    EXPECT_FALSE(a->Close());
    EXPECT_FALSE(b->Close());
}

TEST_F(BoxTest, OverlongLineEndsReception) {
    auto s = started();
    ASSERT_TRUE(pty_.Write(std::string(70000, '1')));
    EXPECT_FALSE(recv(*s));
    EXPECT_TRUE(WaitUntil([&] { return !box()->ConnOpen(); }, "the port closed"));
    // The next start opens the port again.
    auto again = started();
    EXPECT_TRUE(box()->ConnOpen());
    EXPECT_EQ(ports_.Opens(pty_.PortPath()), 2);
}

// A timer cannot send a line again: a stream nobody reads holds its passings and never holds back the
// reception task, so the other stream gets every line at once; closing the idle one drops nothing.
TEST_F(BoxTest, AStreamNobodyReadsHoldsBackNoOtherStream) {
    auto idle = started();  // never read
    auto reader = started();
    ASSERT_TRUE(pty_.Write("1\n2\n"));
    EXPECT_EQ(recv(*reader)->Transponder, "1");
    EXPECT_EQ(recv(*reader)->Transponder, "2");
    auto closed = std::async(std::launch::async, [&] { return idle->Close(); });
    ASSERT_TRUE(WaitFor(closed, "the idle stream's Close"));
    EXPECT_EQ(idle->Dropped(), 0);
    ASSERT_TRUE(pty_.Write("3\n"));
    EXPECT_EQ(recv(*reader)->Transponder, "3");
    EXPECT_TRUE(box()->ConnOpen());
    EXPECT_EQ(box()->StreamCount(), 1);
}

TEST_F(BoxTest, BoxCloseEndsStreamsAndWaitingReceivers) {
    auto s = started();
    auto waiting = std::async(std::launch::async, [&] { return s->Recv(zone::Location::UTC()); });
    std::this_thread::sleep_for(50ms);
    box()->Close();
    ASSERT_TRUE(WaitFor(waiting, "the waiting Recv"));
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(box()->ConnOpen());
    EXPECT_EQ(box()->StreamCount(), 0);
}

TEST_F(BoxTest, StartOnAMissingPortFails) {
    auto b = New("/dev/serialline-test-no-such-port", 9600);
    auto s = b->GetPassingsStream();
    Error err = s->Start();
    ASSERT_TRUE(err);
    EXPECT_EQ(b->StreamCount(), 0);
    EXPECT_FALSE(b->ConnOpen());
    EXPECT_FALSE(s->Recv(zone::Location::UTC()));
    EXPECT_FALSE(s->Close());
}

TEST_F(BoxTest, DeviceOperations) {
    auto b = box();
    const types::DeviceEntryData e = b->DeviceEntryData(std::nullopt, std::nullopt);
    EXPECT_EQ(e.Name, pty_.PortPath());
    EXPECT_EQ(e.Type, ::devices::DeviceType());
    EXPECT_TRUE(e.Connected);
    EXPECT_FALSE(e.Status.HasValue());
    EXPECT_EQ(b->Name(), pty_.PortPath());
    EXPECT_EQ(b->DeviceID(), pty_.PortPath());
    EXPECT_TRUE(b->Time(zone::Location::UTC()).IsZero());
    EXPECT_TRUE(b->IsExpired());
    for (const Error& err : {b->Command("x", "").error(), b->Files().error(), b->File(1).error(),
                             b->GetPassingsStream()->Continue(1, 1), b->GetPassingsStream()->Replay()}) {
        EXPECT_EQ(err.Text(), kNotSupportedByType);
        EXPECT_EQ(lib::log::errors::No(err), 400);
    }
    EXPECT_EQ(b->GetPassingsStream()->FileIndex(), (types::FileIndex{0, 0}));
}

}  // namespace
}  // namespace timing::devices::types::serialline
