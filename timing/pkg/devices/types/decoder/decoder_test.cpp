#include "timing/pkg/devices/types/decoder/decoder.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <thread>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"
#include "lib/testsupport/logcapture.h"
#include "timing/pkg/devices/types/decoder/decodersim/decodersim.h"
#include "timing/pkg/devices/types/decoder/internal/internal.h"

namespace timing::devices::types::decoder {
namespace {

using namespace std::chrono_literals;
using decodersim::Simulator;

// Options for a decoder on the simulator: short limits, no poll unless a test wants one.
Options on(const Simulator& sim, std::chrono::nanoseconds timeout = 500ms) {
    Options o;
    o.port = sim.Port();
    o.commandTimeout = timeout;
    o.fileLineTimeout = timeout;
    o.connectTimeout = 1s;
    o.pollInterval = 1h;
    return o;
}

// Waits up to 5 s for the condition.
template <class F>
bool eventually(F f) {
    for (int i = 0; i < 500; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return f();
}

std::string commandError(Decoder& d, std::string_view command) {
    auto r = d.Command(command, "");
    return r && *r && !(*r)->Success ? (*r)->Error : "";
}

// ---- connection and negotiation ----

TEST(Negotiation, AgreesOnTheVersionTheDecoderNames) {
    struct Case {
        std::string name;
        std::vector<std::string> setAnswer;  // to "SETPROTOCOL;<=3.4"; empty: the old way
        float want;
        std::string wantErr;
    };
    const Case cases[] = {
        {"three fields", {"SETPROTOCOL;3.4;1.0;3.4"}, 3.4f, ""},
        {"below 2.3 alone", {"SETPROTOCOL;2.2"}, 2.2f, ""},
        {"2.5 without range", {"SETPROTOCOL;2.5"}, 0, "invalid SETPROTOCOL answer: SETPROTOCOL;2.5"},
        {"two numbers only", {"SETPROTOCOL;2.5;1.0"}, 0, "invalid SETPROTOCOL answer: SETPROTOCOL;2.5;1.0"},
        {"no version", {"SETPROTOCOL"}, 0, "invalid SETPROTOCOL answer: SETPROTOCOL"},
        {"old way", {}, 1.8f, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Simulator sim;
        if (c.setAnswer.empty()) {
            sim.SetProtocol(0);
        } else {
            sim.SetAnswer("SETPROTOCOL;<=3.4", c.setAnswer);
        }
        auto d = New("127.0.0.1", true, on(sim));
        EXPECT_FLOAT_EQ(d->Protocol(), c.want);
        if (!c.wantErr.empty()) {
            EXPECT_EQ(commandError(*d, "GETSTATUS"), c.wantErr);
            EXPECT_FALSE(d->ConnOpen());
        } else {
            EXPECT_EQ(commandError(*d, "GETSTATUS"), "");
        }
        if (c.setAnswer.empty()) {
            const auto cmds = sim.Commands();
            ASSERT_GE(cmds.size(), 3u);
            EXPECT_EQ(cmds[0], "SETPROTOCOL;<=3.4");
            EXPECT_EQ(cmds[1], "GETPROTOCOL");
            EXPECT_EQ(cmds[2], "SETPROTOCOL;1.8");
        }
        d->Close();
    }
}

TEST(Negotiation, AnOldDecoderThatCannotSetFails) {
    Simulator sim;
    sim.SetProtocol(0);
    sim.SetAnswer("SETPROTOCOL;1.8", {"SETPROTOCOL;ERROR"});
    auto d = New("127.0.0.1", true, on(sim));
    EXPECT_EQ(commandError(*d, "GETSTATUS"), "Decoder could not set protocol: SETPROTOCOL;ERROR");
    d->Close();
}

TEST(Commands, ATimeOutClosesSoTheLateAnswerNeverAnswersTheNextCommand) {
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim, 200ms));
    sim.SetAnswer("SLOW", {"SLOW;late"});
    sim.SetDelay("SLOW", 400ms);
    EXPECT_EQ(commandError(*d, "SLOW"), "timeout for command SLOW");
    EXPECT_FALSE(d->ConnOpen());
    EXPECT_EQ(d->ConnStatus(), ::devices::ConnectionStatus::kDisconnected);
    auto r = d->Command("FAST", "");
    ASSERT_TRUE(r && *r);
    EXPECT_TRUE((*r)->Success) << (*r)->Error;
    EXPECT_EQ((*r)->Data, "FAST;OK");
    EXPECT_EQ(sim.Connections(), 2);
    d->Close();
}

// ---- the link's state ----

// The seed of the stand-ins that act at random: ZV_DECODER_SEED, else the fixed one of the suite.
unsigned testSeed() {
    const char* s = std::getenv("ZV_DECODER_SEED");
    return s != nullptr ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20261230u;
}

// A decoder that drops its link at moments drawn from a seed (100 to 600 ms apart) and sends junk
// between: one drop leaves it connected with one reconnect; repeated drops show it unstable, each
// counted, and the log says each thing once, with the junk counted rather than logged line by line.
TEST(Link, ADecoderThatKeepsDroppingShowsUnstableAndTheLogSaysEachThingOnce) {
    const unsigned seed = testSeed();
    SCOPED_TRACE("ZV_DECODER_SEED=" + std::to_string(seed));
    lib::testsupport::CapturedLog log;
    Simulator sim;
    auto o = on(sim);
    o.pollInterval = 50ms;  // the poll reconnects
    auto d = New("127.0.0.1", true, o);
    auto stream = d->GetPassingsStream();
    ASSERT_FALSE(stream->Start());
    EXPECT_EQ(d->Link().State, "connected");
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> gap(100, 600), junkLines(0, 60);
    std::int64_t junk = 0;
    for (int drop = 1; drop <= 6; ++drop) {
        ASSERT_TRUE(eventually([&] { return d->ConnOpen() && sim.OpenConnections() == 1; })) << drop;
        for (int j = junkLines(rng); j > 0; --j, ++junk)
            sim.Push(j % 3 == 0 ? "NOISE;" + std::to_string(j) : "#P;" + std::to_string(j));
        ASSERT_TRUE(eventually([&] { return d->Link().LinesLeftOut == junk; }))
            << d->Link().LinesLeftOut << " of " << junk;
        std::this_thread::sleep_for(std::chrono::milliseconds(gap(rng)));
        sim.DropConnections();
        ASSERT_TRUE(eventually([&] { return d->Link().Drops == drop; })) << drop;
        if (drop == 1) {
            ASSERT_TRUE(eventually([&] { return d->Link().Reconnects == 1; }));
            EXPECT_EQ(d->Link().State, "connected") << "one drop is no unstable link";
        }
    }
    ASSERT_TRUE(eventually([&] { return d->Link().Reconnects == 6; }));
    const LinkState st = d->Link();
    EXPECT_EQ(st.State, "unstable");
    EXPECT_EQ(st.Drops, 6);
    EXPECT_EQ(st.LinesLeftOut, junk);
    EXPECT_EQ(log.sink->Count("link to 127.0.0.1 unstable: 3 drops within 120 s"), 1u) << log.sink->Text();
    EXPECT_EQ(log.sink->Count("link to 127.0.0.1 dropped: the decoder closed the connection"), 1u) << log.sink->Text();
    EXPECT_LE(log.sink->Count("decoder passing line too short"), 1u) << log.sink->Text();
    EXPECT_LE(log.sink->Count("can't deliver response"), 2u) << "one a cause: " << log.sink->Text();
    std::string json;
    AppendJSON(json, st);
    EXPECT_EQ(json, R"({"State":"unstable","Reconnects":6,"Drops":6,"LinesLeftOut":)" + std::to_string(junk) + "}");
    (void)stream->Close();
    d->Close();
}

// An idle decoder is connected only while it is polled: those closes are neither drops nor reconnects.
TEST(Link, TheIdleClosesBetweenPollsAreNoDrops) {
    Simulator sim;
    auto o = on(sim);
    o.pollInterval = 10ms;
    o.pause = [](std::chrono::nanoseconds) { std::this_thread::sleep_for(5ms); };
    auto d = New("127.0.0.1", true, o);
    ASSERT_TRUE(eventually([&] { return sim.Connections() >= 5; }));
    const LinkState st = d->Link();
    EXPECT_EQ(st.Drops, 0);
    EXPECT_EQ(st.Reconnects, 0);
    EXPECT_NE(st.State, "unstable");
    d->Close();
}

TEST(Commands, ALineOfferedWhenACommandStartsIsDropped) {
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim));
    sim.Push("STRAY;1");
    std::this_thread::sleep_for(100ms);
    auto r = d->Command("ASK", "");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->Data, "ASK;OK");
    d->Close();
}

TEST(Commands, LinesNobodyTakesAreCountedAndLoggedOncePerCause) {
    lib::testsupport::CapturedLog log;
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim));
    for (int i = 0; i < 3; ++i) sim.Push("STRAY;" + std::to_string(i));
    for (int no : {7, 8}) sim.Push("#P;" + std::to_string(no) + ";KX1;2024-06-01;10:00:00;0;3;80;;0");
    ASSERT_TRUE(eventually([&] {
        return d->DroppedLines(Decoder::Dropped::kNoCommand) == 3 && d->DroppedLines(Decoder::Dropped::kNoStream) == 2;
    }));
    EXPECT_EQ(log.sink->Count("can't deliver response, no command waits: STRAY;0"), 1u) << log.sink->Text();
    EXPECT_EQ(log.sink->Count("can't deliver response"), 1u) << log.sink->Text();
    EXPECT_EQ(log.sink->Count("decoder passings dropped, no stream is listed"), 1u) << log.sink->Text();
    d->Close();
}

TEST(Commands, AnAnswerIsKnownByTheCommandItNames) {
    struct Case {
        std::string_view command, line;
        bool want;
    };
    const Case cases[] = {
        {"GETSTATUS", "GETSTATUS;2024-06-01;10:00:00;1", true},
        {"getstatus", "GETSTATUS;2024-06-01", true},
        {"PING", "PING", true},
        {"SETPROTOCOL;<=3.4", "SETPROTOCOL;UNKNOWN_VERSION", true},
        {"SETPUSHPASSINGS;1;364", "SETPUSHPASSINGS;1", true},
        {"GETCONFIG;GENERAL;BOXNAME", "GETCONFIG;GENERAL;BOXNAME;Start;D-1234", true},
        // A late status answer has five fields and more, its 4th "1" and its last "100": never a box name.
        {"GETCONFIG;GENERAL;BOXNAME", "GETSTATUS;2024-06-01;10:00:00;1;1111;1;3;0;;1;100", false},
        {"GETCONFIG;GENERAL;BOXNAME", "GETCONFIG;UPLOAD;CUSTNO;42", false},
        {"GETCONFIG;GENERAL;BOXNAME", "GETCONFIG;GENERAL;BOXNAMES;x;y", false},
        {"GETCONFIG;GENERAL;BOXNAME", "GETCONFIG", false},
        {"PASSINGS", "PASSINGSX;1", false},
        {"PASSINGS", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(internal::answers(c.command, c.line), c.want) << c.command << " / " << c.line;
    }
}

TEST(Commands, LateAnswersNeverAnswerTheCommandAfterThem) {
    lib::testsupport::CapturedLog log;
    Simulator sim;
    sim.LateAnswers(true);  // every answer comes after the one to the command before, again
    auto d = New("127.0.0.1", true, on(sim));
    ASSERT_FALSE(d->updateStatus(true));
    const auto st = d->Status();
    EXPECT_EQ(d->DeviceID(), "D-1234");
    EXPECT_EQ(d->DeviceName(), "Start");
    EXPECT_EQ(st.FileNumber, 3);
    EXPECT_EQ(st.Customer, 42);
    EXPECT_EQ(st.Firmware, "4.2.1");
    EXPECT_EQ(st.RecordsCount, 17);
    EXPECT_EQ(st.DeadTime, 5);
    EXPECT_EQ(st.ReactionTime, 2);
    EXPECT_EQ(st.TimeZone, "Europe/Berlin");
    EXPECT_GT(d->DroppedLines(Decoder::Dropped::kOtherCommand), 5);
    EXPECT_EQ(log.sink->Count("can't deliver response, it answers another command"), 1u) << log.sink->Text();
    auto r = d->Command("PING", "");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->Data, "PING;OK");

    // A file download takes its header, its lines and the empty line that ends it, and nothing before.
    auto file = d->File(2);
    ASSERT_TRUE(file) << file.error().Text();
    EXPECT_EQ(*file, "1;KX1;2024-06-01;09:31:00.000;0;3;80;;0\r\n2;KX2;2024-06-01;09:32:00.000;0;2;70;;0\r\n");
    d->Close();
}

TEST(Connection, TheDecoderClosingItsEndIsNoticedAtOnce) {
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim, 5s));
    ASSERT_TRUE(d->ConnOpen());
    sim.DropConnections();
    EXPECT_TRUE(eventually([&] { return !d->ConnOpen(); }));
    EXPECT_EQ(d->ConnStatus(), ::devices::ConnectionStatus::kDisconnected);
    const auto start = std::chrono::steady_clock::now();
    auto r = d->Command("AGAIN", "");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->Data, "AGAIN;OK");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // no wait for a time-out first
    EXPECT_EQ(sim.Connections(), 2);
    d->Close();
}

TEST(Connection, ACloseAfterSomeCommandsReconnectsWithTheNextOne) {
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim));
    sim.CloseAfter(1);
    for (int i = 0; i < 3; ++i) {
        auto r = d->Command("PING", "");
        ASSERT_TRUE(r && *r);
        // The decoder answered before it closed, or the reconnect's own commands were answered.
        if ((*r)->Success) {
            EXPECT_EQ((*r)->Data, "PING;OK");
        }
    }
    EXPECT_GE(sim.Connections(), 2);
    d->Close();
}

TEST(Connection, ALongLineIsAReadErrorAndTheNextCommandReconnects) {
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim));
    sim.SendRaw(std::string(70000, 'x') + "\n");
    EXPECT_TRUE(eventually([&] { return !d->ConnOpen(); }));
    auto r = d->Command("PING", "");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->Data, "PING;OK");
    d->Close();
}

TEST(Connection, ConnectingToASilentAddressEndsAtTheLimit) {
    // A listener whose queue is full drops further handshakes: a stand-in for a dead address.
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    auto conn = internal::LineConn::Dial("127.0.0.1", port, 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    for (int f : fillers) ::close(f);
    ::close(l);
    ASSERT_FALSE(conn);
    EXPECT_NE(conn.error().Text().find("i/o timeout"), std::string::npos) << conn.error().Text();
    EXPECT_LT(took, 2s);
}

TEST(Detect, AliveTextsAndProbes) {
    Simulator sim;
    Options o = on(sim);
    EXPECT_EQ(Detect("127.0.0.1", "#ZV;ALIVE;ZVSY", o), nullptr);
    EXPECT_EQ(Detect("127.0.0.1", "HELLO", o), nullptr);
    auto byBroadcast = Detect("127.0.0.1", Simulator::AliveText("D-1"), o);
    ASSERT_NE(byBroadcast, nullptr);
    auto byHand = Detect("127.0.0.1", "", o);
    ASSERT_NE(byHand, nullptr);
    EXPECT_FALSE(byBroadcast->DeviceEntryData(std::nullopt, std::nullopt).Manual);
    EXPECT_TRUE(byHand->DeviceEntryData(std::nullopt, std::nullopt).Manual);
    byBroadcast->Close();
    byHand->Close();

    Options closed = o;
    {
        Simulator gone;
        closed.port = gone.Port();
    }
    EXPECT_EQ(Detect("127.0.0.1", "", closed), nullptr);
}

// ---- command pass-through ----

TEST(Commands, BoxNameIsCleanedAndGPSTimeCutByProtocol) {
    struct Case {
        float protocol;
        std::string command, value, sent;
    };
    const Case cases[] = {
        {3.4f, "SETCONFIG;GENERAL;BOXNAME", "Start;Line\x01\x7f", "SETCONFIG;GENERAL;BOXNAME;Start_Line"},
        {3.4f, "SETCONFIG;GENERAL;BOXNAME", "Zi\xC3\xA9l \xE2\x82\xAC",
         "SETCONFIG;GENERAL;BOXNAME;Zi\xC3\xA9l \xE2\x82\xAC"},
        {3.4f, "SETCONFIG;GENERAL;BOXNAME", "A\xFF", "SETCONFIG;GENERAL;BOXNAME;A\xEF\xBF\xBD"},
        {3.4f, "SETCONFIG;GENERAL;OTHER", "a;b", "SETCONFIG;GENERAL;OTHER;a;b"},
        {2.5f, "SETGPSTIME", "a;b;c", "SETGPSTIME;a;b"},
        {2.2f, "SETGPSTIME", "a;b;c", "SETGPSTIME;a"},
        {1.3f, "SETGPSTIME", "a;b;c", "SETGPSTIME"},
        {3.0f, "SETGPSTIME", "a;b;c;d", "SETGPSTIME;a;b;c"},
        {3.0f, "SETGPSTIME", "a", "SETGPSTIME;a"},
        {3.4f, "GETSTATUS", "", "GETSTATUS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        Simulator sim;
        sim.SetProtocol(c.protocol);
        auto d = New("127.0.0.1", true, on(sim));
        sim.ClearCommands();
        auto r = d->Command(c.command, c.value);
        ASSERT_TRUE(r && *r);
        EXPECT_TRUE((*r)->Success);
        const auto cmds = sim.Commands();
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(cmds[0], c.sent);
        d->Close();
    }
}

TEST(Commands, AFailedCommandIsAnAnswerNotAnError) {
    Simulator sim;
    Options o = on(sim);
    auto d = New("127.0.0.1", true, o);
    d->Close();
    auto r = d->Command("GETSTATUS", "");
    ASSERT_TRUE(r);
    ASSERT_TRUE(*r);
    EXPECT_FALSE((*r)->Success);
    EXPECT_FALSE((*r)->Error.empty());
}

// ---- files ----

TEST(Files, ListAndDownload) {
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim));
    auto files = d->Files();
    ASSERT_TRUE(files) << files.error().Text();
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[1].FileNumber, 2);
    EXPECT_EQ((*files)[1].Count, 17);
    EXPECT_EQ((*files)[1].DeviceID, "D-1234");
    EXPECT_FALSE((*files)[1].Created.IsZero());

    auto content = d->File(2);
    ASSERT_TRUE(content) << content.error().Text();
    EXPECT_EQ(*content, "1;KX1;2024-06-01;09:31:00.000;0;3;80;;0\r\n2;KX2;2024-06-01;09:32:00.000;0;2;70;;0\r\n");

    sim.SetAnswer("GETFILE;7;1;999999", {""});
    auto empty = d->File(7);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
    d->Close();
}

TEST(Files, MalformedListsAreErrors) {
    const std::pair<std::string, std::string> cases[] = {
        {"LISTFILES", "invalid LISTFILES answer: LISTFILES"},
        {"LISTFILES;2;1,120,2024-05-31", "LISTFILES line too short: 1,120,2024-05-31"},
        {"LISTFILES;2;x,120,,", "LISTFILES: invalid FileNo: x,120,,: strconv.Atoi: parsing \"x\": invalid syntax"},
        {"LISTFILES;2;1,y,,", "LISTFILES: invalid LastPassingID: 1,y,,: strconv.Atoi: parsing \"y\": invalid syntax"},
    };
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim));
    for (const auto& [answer, want] : cases) {
        sim.SetAnswer("LISTFILES", {answer});
        auto files = d->Files();
        ASSERT_FALSE(files) << answer;
        EXPECT_EQ(files.error().Text(), want);
    }
    d->Close();
}

// ---- clock readings and numbers ----

TEST(ParseTime, ReadsDecoderClockTexts) {
    const auto civil = [](std::string_view date, std::string_view time) { return parseTime(date, time).Civil(); };
    EXPECT_EQ(civil("2024-06-01", "10:00:00.5"), (zone::CivilTime{2024, 6, 1, 10, 0, 0, 500000000}));
    EXPECT_EQ(civil("2024-06-01", "9:05:07,25"), (zone::CivilTime{2024, 6, 1, 9, 5, 7, 250000000}));
    EXPECT_EQ(civil("0000-00-03", "10:00:00.5"), (zone::CivilTime{1, 1, 4, 10, 0, 0, 500000000}));
    EXPECT_EQ(civil("0000-00-x", "10:00:00"), (zone::CivilTime{1, 1, 1, 10, 0, 0, 0}));
    EXPECT_EQ(civil("garbage", "10:00:00"), (zone::CivilTime{1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(civil("2024-06-01", "x"), (zone::CivilTime{1, 1, 1, 0, 0, 0, 0}));
    // One after another, as passings come: the date of the one before is kept, so a changed date, a
    // leap day and a return to an earlier date must each be read anew; times by position and not.
    struct Case {
        std::string_view date, time;
        zone::CivilTime want;
    };
    const Case cases[] = {
        {"2024-02-28", "23:59:59.999", {2024, 2, 28, 23, 59, 59, 999000000}},
        {"2024-02-29", "00:00:00", {2024, 2, 29, 0, 0, 0, 0}},
        {"2024-03-01", "00:00:00.0001", {2024, 3, 1, 0, 0, 0, 100000}},
        {"2024-02-29", "12:00:00", {2024, 2, 29, 12, 0, 0, 0}},
        {"2023-02-29", "12:00:00", {1, 1, 1, 0, 0, 0, 0}},
        {"2024-02-29", "24:00:00", {1, 1, 1, 0, 0, 0, 0}},
        {"2024-02-29", "10:60:00", {1, 1, 1, 0, 0, 0, 0}},
        {"2024-02-29", "10:00:0x", {1, 1, 1, 0, 0, 0, 0}},
        {"2024-02-29", "10:00:00.", {1, 1, 1, 0, 0, 0, 0}},
        {"2024-02-29", "10:00:00;5", {1, 1, 1, 0, 0, 0, 0}},
        {"2024-02-29", "10:00:00.1234567891", {2024, 2, 29, 10, 0, 0, 123456789}},
        {"2024-02-29", "7:00:00", {2024, 2, 29, 7, 0, 0, 0}},
        {"2024-02-29", "123:00:00", {1, 1, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(civil(c.date, c.time), c.want) << c.date << " " << c.time;

    const zone::Time t = parseTime("0000-00-03", "10:00:00.5");
    const zone::Time moved = setTimeZone(t, zone::Location::Fixed(7200));
    EXPECT_EQ(moved.Civil(), t.Civil());
    EXPECT_EQ(moved.Offset(), 7200);
}

TEST(Numbers, ReadAsTheDecoderWritesThem) {
    lib::testsupport::CapturedLog log;
    EXPECT_EQ(internal::parseInt("+12"), 12);
    EXPECT_EQ(internal::parseInt("-7"), -7);
    EXPECT_EQ(internal::parseInt(""), 0);
    EXPECT_EQ(internal::parseInt(" 3"), 0);
    EXPECT_EQ(internal::parseInt("99999999999999999999"), 0);
    EXPECT_EQ(internal::parseInt("999999999999999999"), 999999999999999999);
    EXPECT_EQ(internal::parseInt("9223372036854775807"), 9223372036854775807);
    EXPECT_EQ(internal::parseInt("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(internal::parseInt("9223372036854775808"), 0);
    EXPECT_EQ(internal::parseInt("12a"), 0);
    EXPECT_EQ(internal::parseInt("+-1"), 0);
    EXPECT_EQ(internal::parseUInt32("4294967295"), 4294967295u);
    EXPECT_EQ(internal::parseUInt32("4294967296"), 0u);
    EXPECT_EQ(internal::parseUInt32("-1"), 0u);
    EXPECT_FLOAT_EQ(internal::parseFloat("12.5"), 12.5f);
    EXPECT_FLOAT_EQ(internal::parseFloat("-1e2"), -100.0f);
    EXPECT_FLOAT_EQ(internal::parseFloat("NaN"), 0.0f);
    EXPECT_FLOAT_EQ(internal::parseFloat("1,5"), 0.0f);
    EXPECT_DOUBLE_EQ(internal::parseFloat64("47.123456789"), 47.123456789);
    auto err = internal::parseFloatErr("abc");
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().Text(), "error parsing string 'abc': strconv.ParseFloat: parsing \"abc\": invalid syntax");
    // Protocol gates compare single-precision values: 2.3 read as float is 2.3f.
    EXPECT_TRUE(*internal::parseFloatErr("2.3") >= 2.3f);
    EXPECT_TRUE(log.sink->Has("strconv.Atoi: parsing \\\" 3\\\": invalid syntax")) << log.sink->Text();
}

// ---- status ----

TEST(Status, GetStatusByFieldCount) {
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim));
    const auto before = d->Status();
    EXPECT_EQ(before.BatteryCharge, 80);
    EXPECT_EQ(before.ErrorFlags, 17u);
    EXPECT_FLOAT_EQ(before.BatteryVolt, 7.25f);
    EXPECT_EQ(before.DecoderID, "D-1234");
    EXPECT_EQ(before.DecoderName, "Start");
    EXPECT_EQ(before.Position.Flag.value, 'S');
    EXPECT_DOUBLE_EQ(before.Position.Latitude, 47.5);
    EXPECT_FALSE(before.TimeIsRunning == false);

    sim.SetAnswer("GETSTATUS", {"GETSTATUS;2024-06-01;10:00:00;1;11;1;3;0;;1"});  // 10 fields... minus one
    sim.SetAnswer("GETSTATUS", {"GETSTATUS;2024-06-01;10:00:00;1;11;1;3;0;"});
    auto err = d->updateStatus(false);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "decoder status too short on 127.0.0.1: GETSTATUS;2024-06-01;10:00:00;1;11;1;3;0;");
    EXPECT_EQ(d->Status().Antennas, "1111");

    sim.SetAnswer("GETSTATUS", {"GETSTATUS;2024-06-02;11:00:00;0;11;0;4;0;;0"});
    ASSERT_FALSE(d->updateStatus(false));
    const auto s = d->Status();
    EXPECT_FALSE(s.HasPower);
    EXPECT_EQ(s.Antennas, "11");
    EXPECT_EQ(s.FileNumber, 4);
    EXPECT_EQ(s.Position.Flag.value, 'U');
    EXPECT_DOUBLE_EQ(s.Position.Latitude, 47.5);  // kept
    EXPECT_TRUE(s.TimeIsRunning);
    EXPECT_EQ(s.BatteryCharge, 80);  // kept
    EXPECT_EQ(s.ErrorFlags, 17u);    // kept
    EXPECT_FLOAT_EQ(s.Protocol, 3.4f);
    EXPECT_EQ(TimeOf(s.DeviceTimeAtRequest).Civil(), (zone::CivilTime{2024, 6, 2, 11, 0, 0, 0}));

    sim.SetAnswer("GETSTATUS", {"GETSTATUS;2024-06-02;11:00:00;0;11;0;4;1;47.5;0"});
    ASSERT_FALSE(d->updateStatus(false));
    EXPECT_EQ(d->Status().Position.Flag.value, 'S');
    EXPECT_DOUBLE_EQ(d->Status().Position.Latitude, 0);
    sim.SetAnswer("GETSTATUS", {"GETSTATUS;2024-06-02;11:00:00;0;11;0;4;1;48.25,9.5;0;55;x;3;866"});
    ASSERT_FALSE(d->updateStatus(false));  // a bad number counts 0 and ends nothing
    EXPECT_DOUBLE_EQ(d->Status().Position.Longitude, 9.5);
    EXPECT_EQ(d->Status().BatteryCharge, 55);
    EXPECT_FLOAT_EQ(d->Status().BoardTemperature, 0);
    d->Close();
}

TEST(Status, FullUpdateReadsEveryCommand) {
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim));
    ASSERT_FALSE(d->updateStatus(true));
    const auto s = d->Status();
    EXPECT_EQ(s.Customer, 42);
    EXPECT_EQ(s.Firmware, "4.2.1");
    EXPECT_EQ(s.TimeZone, "Europe/Berlin");
    EXPECT_EQ(s.UtcOffset, 7200);
    EXPECT_EQ(s.RecordsCount, 17);
    EXPECT_EQ(s.DeadTime, 5);
    EXPECT_EQ(s.ReactionTime, 2);
    EXPECT_EQ(s.Notification, "BEEP");
    EXPECT_EQ(s.UHFFrequencyRegion, "EU");
    ASSERT_TRUE(s.UHFFrequencyOptions);
    EXPECT_EQ(s.UHFFrequencyOptions->at(2), "866.3");
    ASSERT_TRUE(s.NetworkInterfaces);
    ASSERT_EQ(s.NetworkInterfaces->size(), 4u);
    EXPECT_EQ((*s.NetworkInterfaces)[0].Name, "eth0");
    EXPECT_TRUE((*s.NetworkInterfaces)[0].Active);
    EXPECT_EQ((*s.NetworkInterfaces)[0].Status, 2);

    // Firmware and region are asked only while unknown.
    sim.ClearCommands();
    ASSERT_FALSE(d->updateStatus(true));
    EXPECT_EQ(sim.Count("GETFIRMWAREVERSION"), 0);
    EXPECT_EQ(sim.Count("GETUHFINFO"), 0);
    EXPECT_EQ(sim.Count("GETACTIVESTATUS"), 0);  // no extension connected
    d->Close();
}

TEST(Status, OldProtocolsSkipTheirCommands) {
    Simulator sim;
    sim.SetProtocol(1.4f);
    auto d = New("127.0.0.1", true, on(sim));
    ASSERT_FALSE(d->updateStatus(true));
    for (const char* c : {"GETCONFIG;GENERAL;BOXNAME", "GETCONFIG;UPLOAD;CUSTNO", "GETFIRMWAREVERSION", "GETSYSTIME",
                          "GETUHFINFO", "GETINTERFACES", "GETCONFIG;DETECTION;DEADTIME"}) {
        EXPECT_EQ(sim.Count(c), 0) << c;
    }
    EXPECT_EQ(d->DeviceID(), "");
    EXPECT_FALSE(d->Status().TimeZone.empty());  // the computer's
    d->Close();
}

TEST(Status, UpdateErrors) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"GETCONFIG;GENERAL;BOXNAME", "GETCONFIG;GENERAL;BOXNAME;x", "answer too short: GETCONFIG;GENERAL;BOXNAME;x"},
        {"GETCONFIG;GENERAL;BOXNAME", "GETCONFIG;GENERAL;BOXNAME;x;",
         "empty deviceID returned: GETCONFIG;GENERAL;BOXNAME;x;"},
        {"GETCONFIG;UPLOAD;CUSTNO", "GETCONFIG;UPLOAD;CUSTNO;x", "invalid customer nr"},
        {"PASSINGS", "PASSINGS", "invalid passings return: PASSINGS"},
        {"PASSINGS", "PASSINGS;1;x",
         "passings didn't return a number as file: strconv.Atoi: parsing \"x\": invalid syntax"},
        {"GETCONFIG;DETECTION;DEADTIME", "GETCONFIG;DETECTION;DEADTIME;q",
         "error parsing dead time: strconv.Atoi: parsing \"q\": invalid syntax"},
        {"GETUHFINFO", "GETUHFINFO", "answer for GETUHFINFO too short: GETUHFINFO"},
        {"GETINTERFACES", "GETINTERFACES;a,1,1", "answer for GETINTERFACES too short: GETINTERFACES;a,1,1"},
        {"GETSYSTIME", "GETSYSTIME;2024-06-01", "answer for GETSYSTIME too short: GETSYSTIME;2024-06-01"},
    };
    for (const auto& [command, answer, want] : cases) {
        SCOPED_TRACE(command);
        Simulator sim;
        auto d = New("127.0.0.1", true, on(sim));
        sim.SetAnswer(command, {answer});
        auto err = d->updateStatus(true);
        ASSERT_TRUE(err);
        EXPECT_EQ(err.Text(), want);
        d->Close();
    }
}

TEST(Status, AFailingInterfaceListIsNoError) {
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim, 100ms));
    sim.SetAnswer("GETINTERFACES", {});  // never answers
    EXPECT_FALSE(d->updateStatus(true));
    EXPECT_FALSE(d->Status().NetworkInterfaces);
    d->Close();
}

TEST(Status, UHFOptionsWithBadKeys) {
    Simulator sim;
    sim.SetAnswer("GETUHFINFO", {"GETUHFINFO;EU;1,865.7;x,902;lonely"});
    auto d = New("127.0.0.1", true, on(sim));
    ASSERT_FALSE(d->updateStatus(true));
    const auto s = d->Status();
    ASSERT_TRUE(s.UHFFrequencyOptions);
    EXPECT_EQ(*s.UHFFrequencyOptions, (std::map<std::int64_t, std::string>{{0, "902"}, {1, "865.7"}}));
    d->Close();
}

std::string statusWithExtension() {
    return "GETSTATUS;2024-06-01;10:00:00.000;1;1111;1;3;1;47.5,9.25;1;80;35.5;40.25;865;1;3;1;HIGH;1;0;1;2;0;0;0";
}

TEST(Status, BeaconsOfTheActiveExtension) {
    Simulator sim;
    sim.SetAnswer("GETSTATUS", {statusWithExtension()});
    // The second is a loop box of the extension's loop and channel in mode 3, so the merge keeps it.
    sim.SetAnswer("GETACTIVESTATUS", {"GETACTIVESTATUS;12,1,3,1,80%,1,1,1,12.9,0,5,9,1,1,1,1,0,0,,;"
                                      "13,0,3,1,50,0,0,0,0,1.25,1,2,1,1,1,1,3,0,,"});
    auto d = New("127.0.0.1", true, on(sim));
    ASSERT_FALSE(d->updateStatus(true));
    const auto s = d->Status();
    ASSERT_TRUE(s.ActiveExtension);
    const auto& b = *s.ActiveExtension;
    EXPECT_EQ(b.ID, 12);
    EXPECT_TRUE(b.IsActiveExt);
    EXPECT_EQ(b.Channel, 3);
    EXPECT_EQ(b.LoopID, 1);
    EXPECT_EQ(b.LoopPower, 80);
    EXPECT_EQ(b.LoopStatus, 2);
    EXPECT_EQ(b.PowerConn, 2);
    EXPECT_EQ(b.PowerStatus, 12);
    EXPECT_EQ(b.NoiseAvg, 5);
    EXPECT_EQ(b.NoisePeak, 9);

    // The list entry is a snapshot: a later removal does not reach it.
    auto entry = d->DeviceEntryData(std::nullopt, std::nullopt);
    const auto* ext = entry.Status.As<ExtStatus>();
    ASSERT_NE(ext, nullptr);
    ASSERT_TRUE(ext->Boxes);
    const std::size_t boxes = ext->Boxes->size();
    ASSERT_GE(boxes, 1u);
    d->RemoveLoopBox((*ext->Boxes)[0].ID);
    EXPECT_EQ(entry.Status.As<ExtStatus>()->Boxes->size(), boxes);
    auto after = d->DeviceEntryData(std::nullopt, std::nullopt);
    EXPECT_EQ(after.Status.As<ExtStatus>()->Boxes->size(), boxes - 1);

    // Without a connected extension the next update clears both.
    sim.SetAnswer("GETSTATUS", {"GETSTATUS;2024-06-01;10:00:00.000;1;1111;1;3;1;47.5,9.25;1;80;35.5;40.25;865;0"});
    ASSERT_FALSE(d->updateStatus(true));
    EXPECT_FALSE(d->Status().ActiveExtension);
    EXPECT_FALSE(d->Status().Boxes);
    d->Close();
}

TEST(Status, BeaconItemsFromProtocol23) {
    Simulator sim;
    sim.SetAnswer("GETSTATUS", {statusWithExtension()});
    sim.SetAnswer("GETACTIVESTATUS", {"GETACTIVESTATUS;12,1,3,1,80,0,1,0,0,1.25,5,9,7,8,9,30,3,4,ts,auto"});
    auto d = New("127.0.0.1", true, on(sim));
    ASSERT_FALSE(d->updateStatus(true));
    const auto b = *d->Status().ActiveExtension;
    EXPECT_EQ(b.LoopStatus, 1);
    EXPECT_EQ(b.PowerConn, 0);
    EXPECT_EQ(b.PowerStatus, 12);
    EXPECT_EQ(b.BeaconRSSI, -60);
    EXPECT_EQ(b.Mode, 3);
    EXPECT_EQ(b.ChannelSwitchingMode, "auto");

    sim.SetAnswer("GETACTIVESTATUS", {"GETACTIVESTATUS;ERROR"});
    auto err = d->updateStatus(true);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "DeviceServer returned error");
    sim.SetAnswer("GETACTIVESTATUS", {"GETACTIVESTATUS;1,2,3"});
    err = d->updateStatus(true);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "decoder beacon too short: 1,2,3");
    d->Close();
}

TEST(Status, EntryTimeAdvancesWithTheClockAndCountsFromDayZero) {
    Simulator sim;
    auto clock = std::make_shared<ManualClock>();
    Options o = on(sim);
    o.clock = clock;
    auto d = New("127.0.0.1", true, o);
    auto first = d->DeviceEntryData(std::nullopt, std::nullopt);
    clock->Advance(3s);
    auto second = d->DeviceEntryData(std::nullopt, std::nullopt);
    const auto* a = first.Status.As<ExtStatus>();
    const auto* b = second.Status.As<ExtStatus>();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(TimeOf(b->Time).Sub(TimeOf(a->Time)), 3s);
    EXPECT_EQ(a->DayZeroTime.Nanoseconds(), std::chrono::nanoseconds(10h).count());
    const zone::Time startDay = zone::Time::FromCivil({2024, 5, 31, 15, 0, 0, 0}, zone::Location::Fixed(7200));
    auto withStart = d->DeviceEntryData(startDay, std::nullopt);
    EXPECT_EQ(withStart.Status.As<ExtStatus>()->DayZeroTime.Nanoseconds(), std::chrono::nanoseconds(34h + 3s).count());
    EXPECT_EQ(withStart.Name, "127.0.0.1");
    EXPECT_EQ(withStart.Type.Text(), "Decoder");
    EXPECT_TRUE(withStart.Connected);

    std::string json = eventmodel::record::ToJSON(*b);
    EXPECT_NE(json.find("\"DayZeroTime\":36003.000"), std::string::npos) << json;
    EXPECT_NE(json.find("\"ID\":\"D-1234\""), std::string::npos);

    EXPECT_EQ(d->Time(zone::Location::Fixed(3600)).Civil(), (zone::CivilTime{2024, 6, 1, 10, 0, 3, 0}));
    d->Close();
}

TEST(Status, IdlePollClosesAndPausesAndManualDecodersExpire) {
    Simulator sim;
    auto clock = std::make_shared<ManualClock>();
    std::atomic<int> pauses{0};
    std::atomic<long long> pauseNs{0};
    Options o = on(sim);
    o.clock = clock;
    o.pollInterval = 20ms;
    o.pause = [&](std::chrono::nanoseconds d) {
        pauseNs = d.count();
        ++pauses;
        std::this_thread::sleep_for(20ms);
    };
    auto d = New("127.0.0.1", true, o);
    ASSERT_TRUE(eventually([&] { return pauses.load() > 0; }));
    EXPECT_EQ(pauseNs.load(), std::chrono::nanoseconds(5s).count());
    EXPECT_TRUE(eventually([&] { return sim.OpenConnections() == 0 || !d->ConnOpen(); }));
    EXPECT_FALSE(d->IsExpired());  // still connected as far as the last poll knew

    d->Close();
    Simulator other;
    Options p = on(other);
    p.clock = clock;
    auto manual = New("127.0.0.1", true, p);
    auto broadcast = New("127.0.0.1", false, p);
    EXPECT_FALSE(manual->IsExpired());
    other.SetAnswer("GETSTATUS", {});  // no answers from now on
    EXPECT_FALSE(manual->Command("GETSTATUS", "").value()->Success);
    EXPECT_FALSE(broadcast->Command("GETSTATUS", "").value()->Success);
    EXPECT_TRUE(broadcast->IsExpired());
    EXPECT_FALSE(manual->IsExpired());
    clock->Advance(121s);
    EXPECT_TRUE(manual->IsExpired());
    manual->Close();
    broadcast->Close();
}

// ---- passing streams ----

std::string pushed(int no, std::string_view code = "KX1234", int file = -1) {
    std::string line = "#P;" + std::to_string(no) + ";" + std::string(code) + ";2024-06-01;10:00:0" +
                       std::to_string(no % 10) + ".250;0;3;80;ab;0";
    if (file >= 0) line += ";2;1;0;17;3.1;22;5;Start;" + std::to_string(file) + ";4;D-99";
    return line;
}

TEST(Streams, EveryStreamGetsEveryPassingAfterItsPosition) {
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim));
    ASSERT_FALSE(d->updateStatus(true));  // the passing count of the current file
    auto s1 = d->GetPassingsStream();
    auto s2 = d->GetPassingsStream();
    ASSERT_FALSE(s1->Start());
    ASSERT_FALSE(s2->Start());
    // The second Start asks from where the first stream stands, never past it.
    EXPECT_EQ(sim.Count("SETPUSHPASSINGS;1;0"), 1);
    EXPECT_EQ(sim.Count("SETPUSHPASSINGS;1;18"), 1);
    EXPECT_EQ(d->StreamCount(), 2);
    EXPECT_EQ(s1->FileIndex(), (FileIndex{3, 17}));
    // It counts what it pushes below: a reconnect that read fewer would take it as wiped.
    sim.SetAnswer("PASSINGS", {"PASSINGS;20;3"});

    const zone::Location loc = zone::Location::Fixed(7200);
    std::jthread pusher([&] {
        for (int no : {18, 19}) sim.Push(pushed(no));
    });
    for (auto* s : {s1.get(), s2.get()}) {
        for (int no : {18, 19}) {
            auto p = s->Recv(loc);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->PassingNo, no);
            EXPECT_EQ(p->FileNo, 3);
            EXPECT_EQ(p->Transponder, "KX1234");
            EXPECT_EQ(p->DeviceID, "D-1234");
            EXPECT_EQ(p->DeviceName, "Start");
            EXPECT_EQ(p->Position.Flag, "S");
            EXPECT_EQ(p->UTCTime.offsetSeconds, 7200);
            EXPECT_EQ(TimeOf(p->UTCTime).Civil().second, no % 10);
            EXPECT_EQ(p->Hits, 3);
            EXPECT_EQ(p->Channel, 0);
        }
    }
    pusher.join();

    // A replay reaches the replaying stream only: the other's position filters the old passings. The
    // decoder pushes the first one before it answers.
    sim.SetAnswer("SETPUSHPASSINGS;1;1", {pushed(1), "SETPUSHPASSINGS;1"});
    ASSERT_FALSE(s1->Replay());
    EXPECT_EQ(sim.Count("SETPUSHPASSINGS;1;1"), 1);
    EXPECT_EQ(s1->FileIndex(), (FileIndex{3, 0}));
    std::jthread replay([&] { sim.Push(pushed(20)); });
    auto again = s1->Recv(loc);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->PassingNo, 1);
    auto next = s2->Recv(loc);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->PassingNo, 20);
    auto s1next = s1->Recv(loc);
    ASSERT_TRUE(s1next);
    EXPECT_EQ(s1next->PassingNo, 20);
    replay.join();

    // A replay the decoder refuses keeps the stream where it was.
    sim.SetAnswer("SETPUSHPASSINGS;1;1", {});
    EXPECT_TRUE(s2->Replay());
    EXPECT_EQ(s2->FileIndex(), (FileIndex{3, 20}));
    // Reconnects after the time-out; an ask for what s1 is owed since its replay may time out once more.
    ASSERT_TRUE(eventually([&] { return d->Command("PING", "").value()->Success; }));

    ASSERT_FALSE(s1->Close());
    EXPECT_EQ(sim.Count("SETPUSHPASSINGS;0;0"), 0);
    ASSERT_FALSE(s2->Close());
    EXPECT_EQ(sim.Count("SETPUSHPASSINGS;0;0"), 1);
    EXPECT_FALSE(s1->Recv(loc));
    EXPECT_FALSE(s2->Close());  // a second close does nothing
    d->Close();
}

TEST(Streams, EachStreamReadsASharedBatchInItsOwnZone) {
    lib::testsupport::CapturedLog log;
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim));
    ASSERT_FALSE(d->updateStatus(true));
    auto a = d->GetPassingsStream();
    auto b = d->GetPassingsStream();
    ASSERT_FALSE(a->Start());
    ASSERT_FALSE(b->Start());
    // One read: a line that does not read, between two that do, is logged once and left out alone.
    sim.SendRaw(pushed(18) + "\n#P;19;KX;2024-06-01\n" + pushed(20) + "\n");
    // The decoder's clock runs at +02:00 (its GETSYSTIME): one instant, shown in each stream's zone.
    const struct {
        PassingStream* stream;
        zone::Location loc;
        int offset;
        int hour;
    } cases[] = {{a.get(), zone::Location::Fixed(7200), 7200, 10}, {b.get(), zone::Location::UTC(), 0, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        for (int no : {18, 20}) {
            auto p = c.stream->Recv(c.loc);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->PassingNo, no);
            EXPECT_EQ(p->UTCTime.offsetSeconds, c.offset);
            EXPECT_EQ(TimeOf(p->UTCTime).Civil(), (zone::CivilTime{2024, 6, 1, c.hour, 0, no % 10, 250'000'000}));
        }
        EXPECT_EQ(c.stream->FileIndex(), (FileIndex{3, 20}));
    }
    EXPECT_EQ(log.sink->Count("decoder passing line too short: 19;KX;2024-06-01"), 1u) << log.sink->Text();
    d->Close();
}

TEST(Streams, ADecoderOnUTCFeedsAnEventOfAnotherZoneAtTheRightInstant) {
    const struct {
        const char* sysTime;  // the decoder's own clock and zone
        int hour, day;        // the passing as the event at -06:00 sees it
    } cases[] = {{"GETSYSTIME;2024-06-01;01:56:00.000;+00:00", 19, 31},
                 {"GETSYSTIME;2024-06-01;01:56:00.000;-06:00", 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sysTime);
        Simulator sim;
        sim.SetAnswer("GETSYSTIME", {c.sysTime});
        auto d = New("127.0.0.1", true, on(sim));
        ASSERT_FALSE(d->updateStatus(true));
        auto s = d->GetPassingsStream();
        ASSERT_FALSE(s->Start());
        sim.Push("#P;18;KX1;2024-06-01;01:56:09.636;0;3;80;;0");
        auto p = s->Recv(zone::Location::Fixed(-21600));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->UTCTime.offsetSeconds, -21600);
        const zone::CivilTime civil = TimeOf(p->UTCTime).Civil();
        EXPECT_EQ(civil.hour, c.hour);
        EXPECT_EQ(civil.day, c.day);
        EXPECT_EQ(civil.minute, 56);
        EXPECT_EQ(civil.nanosecond, 636'000'000);
        d->Close();
    }
}

// Pushed lines read as the decoder sends them, in one burst: those that do not read, or come before the
// stream's position, are left out, and each of the others comes with its fields.
TEST(Streams, ParsingAndFiltering) {
    lib::testsupport::CapturedLog log;
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim));
    auto s = d->GetPassingsStream();
    ASSERT_FALSE(s->Continue(3, 10));
    std::string burst;
    const auto push = [&](const std::string& line) { burst += line + "\n"; };
    push("#P;1;KX;2024-06-01;10:00:00;0;1;0");    // 7 fields
    push("#P;10;KX;2024-06-01;10:00:00;0;1;0;");  // not after 3/10
    push("#P;11;1234;2024-06-01;10:00:00;0;1;0;");
    push("#P;12;A123;2024-06-01;10:00:00;0;1;0;");
    push(pushed(2, "KX9", 4));   // all twenty fields, the file number raised: taken whatever the number
    push(pushed(30, "KX9", 3));  // an older file
    // Codes of every length move the separators across all byte positions of a long line.
    for (int len = 1; len <= 150; ++len) push(pushed(2 + len, std::string(static_cast<std::size_t>(len), 'K'), 4));
    push(pushed(300, "KX", 4) + ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;x;y");
    // Numbers past 32 bits are not passings: the position would keep them cut, and hand out again what
    // came before.
    push("#P;3333333333333333318;KX;2024-06-01;10:00:00;0;1;0;");
    push("#P;301;KX;2024-06-01;10:00:00;0;3;80;ab;0;2;1;0;17;3.1;22;5;Start;4294967300;4;D-99");
    push("#P;-2;KX;2024-06-01;10:00:00;0;1;0;");
    push(pushed(19, "KX9", 4));  // still after 4/300
    push(pushed(301, "END", 4));
    sim.SendRaw(burst);

    const zone::Location utc = zone::Location::UTC();
    const auto next = [&] {
        auto p = s->Recv(utc);
        EXPECT_TRUE(p);
        return p.value_or(eventmodel::Passing{});
    };
    const auto eight = next();
    EXPECT_EQ(eight.PassingNo, 11);
    EXPECT_TRUE(eight.IsMarker);
    EXPECT_EQ(eight.FileNo, 3);
    EXPECT_EQ(eight.DeviceID, "D-1234");
    EXPECT_EQ(eight.WakeupCounter, 0);
    EXPECT_EQ(eight.Port, 0);
    const auto letters = next();
    EXPECT_EQ(letters.PassingNo, 12);
    EXPECT_FALSE(letters.IsMarker);
    const auto full = next();
    EXPECT_EQ(full.PassingNo, 2);
    EXPECT_EQ(full.FileNo, 4);
    EXPECT_EQ(full.Channel, 2);
    EXPECT_EQ(full.LoopID, 1);
    EXPECT_EQ(full.WakeupCounter, 17);
    EXPECT_EQ(full.Battery, *eventmodel::decimal::FromString("3.1"));
    EXPECT_EQ(full.Temperature, 22);
    EXPECT_EQ(full.StatusFlags, 5);
    EXPECT_EQ(full.DeviceName, "Start");
    EXPECT_EQ(full.Port, 4);
    EXPECT_EQ(full.DeviceID, "D-99");
    EXPECT_EQ(s->FileIndex(), (FileIndex{4, 2}));
    for (int len = 1; len <= 150; ++len) {
        const auto p = next();
        ASSERT_EQ(p.PassingNo, 2 + len);
        EXPECT_EQ(p.Transponder, std::string(static_cast<std::size_t>(len), 'K'));
        EXPECT_EQ(p.InternalData, "ab") << len;
        EXPECT_EQ(p.Battery, *eventmodel::decimal::FromString("3.1")) << len;
        EXPECT_EQ(p.DeviceName, "Start") << len;
        EXPECT_EQ(p.FileNo, 4) << len;
        EXPECT_EQ(p.Port, 4) << len;
        EXPECT_EQ(p.DeviceID, "D-99") << len;
    }
    const auto more = next();
    EXPECT_EQ(more.PassingNo, 300);
    EXPECT_EQ(more.DeviceID, "D-99") << "fields past the twentieth are left alone";
    EXPECT_EQ(s->FileIndex(), (FileIndex{4, 300}));
    EXPECT_EQ(next().Transponder, "END") << "the lines between left out";
    s->Close();
    d->Close();
}

TEST(Streams, StartConditions) {
    {
        Simulator sim;
        sim.SetProtocol(1.8f);
        auto d = New("127.0.0.1", true, on(sim));
        auto s = d->GetPassingsStream();
        auto err = s->Start();
        ASSERT_TRUE(err);
        EXPECT_EQ(err.Text(), "Protocol version not supported, please update your decoder");
        EXPECT_EQ(d->StreamCount(), 0);
        d->Close();
    }
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim));
    auto s = d->GetPassingsStream();
    sim.SetAnswer("SETPUSHPASSINGS;1;0", {});  // never answers
    auto err = s->Start();
    EXPECT_TRUE(err);
    EXPECT_EQ(d->StreamCount(), 0);
    d->Close();
}

// A link continued after a place the decoder has gone on from while it was away: a new file (or two),
// the saved file gone, a memory wiped counting from 1 again, a file number the decoder never reached.
// What the earlier files hold past the place comes first, from the decoder's files, then its current
// file from passing 1; each once, in order, with one line that says what happened.
TEST(Streams, AContinueFollowsTheDecoderPastAPlaceItHasLeft) {
    struct Case {
        std::string name;
        std::vector<int> files;  // passings recorded in each file from 3 on (a 0 before a wipe: none kept)
        bool wipe;               // the memory wiped before the last file's passings
        types::FileIndex saved;
        std::vector<types::FileIndex> want;
        std::string logged;  // empty: nothing said
        bool fetches;        // LISTFILES asked
    };
    const auto run = [](int file, int from, int to) {
        std::vector<types::FileIndex> out;
        for (int n = from; n <= to; ++n) out.push_back({file, n});
        return out;
    };
    const auto join = [](std::vector<types::FileIndex> a, const std::vector<types::FileIndex>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        {"same file", {10}, false, {3, 4}, run(3, 5, 10), "", false},
        {"a new file",
         {10, 5},
         false,
         {3, 6},
         join(run(3, 7, 10), run(4, 1, 5)),
         "decoder 127.0.0.1 started file 4 while the link was away (after passing 6 of file 3): 4 passings fetched "
         "from 1 earlier file; the link goes on from passing 1 of file 4",
         true},
        {"two new files, nothing owed in the saved one",
         {10, 3, 2},
         false,
         {3, 10},
         join(run(4, 1, 3), run(5, 1, 2)),
         "3 passings fetched from 1 earlier file; the link goes on from passing 1 of file 5",
         true},
        {"the saved file gone",
         {4, 2},
         false,
         {1, 5},
         join(run(3, 1, 4), run(4, 1, 2)),
         "file 1 is no longer on the decoder",
         true},
        {"wiped, counting from 1 again",
         {30},
         true,
         {3, 20},
         run(3, 1, 30 - 20),
         "decoder 127.0.0.1 counts 10 passings in file 3, below the link's place (passing 20 of file 3): taken as "
         "starting again, its passings from 1",
         false},
        {"a file the decoder never reached", {4}, false, {7, 3}, run(3, 1, 4), "taken as starting again", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lib::testsupport::CapturedLog log;
        Simulator sim;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            if (i > 0) sim.NewFile();
            int n = c.files[i];
            if (c.wipe && i + 1 == c.files.size()) {
                // Recorded before the wipe: 20 of them, the link's place.
                for (int k = 0; k < 20; ++k) sim.AddPassing("OLD;2024-06-01;10:00:00;0;3;80;;0");
                sim.Wipe();
                n -= 20;
            }
            for (int k = 1; k <= n; ++k) sim.AddPassing("KX" + std::to_string(k) + ";2024-06-01;10:00:00;0;3;80;;0");
        }
        auto d = New("127.0.0.1", true, on(sim));
        auto s = d->GetPassingsStream();
        sim.ClearCommands();
        ASSERT_FALSE(s->Continue(c.saved.FileNo, c.saved.PassingNo));
        for (const types::FileIndex& want : c.want) {
            auto p = s->Recv(zone::Location::UTC());
            ASSERT_TRUE(p);
            ASSERT_EQ((types::FileIndex{p->FileNo, p->PassingNo}), want);
            EXPECT_NE(p->Transponder, "OLD");
        }
        // Nothing came twice: the next one is the one recorded next.
        std::jthread live([&] { sim.AddPassing("NEXT;2024-06-01;10:00:00;0;3;80;;0"); });
        auto next = s->Recv(zone::Location::UTC());
        ASSERT_TRUE(next);
        EXPECT_EQ(next->Transponder, "NEXT");
        EXPECT_EQ(sim.Count("LISTFILES") > 0, c.fetches);
        if (c.logged.empty()) {
            EXPECT_FALSE(log.sink->Has("while the link was away"));
            EXPECT_FALSE(log.sink->Has("starting again"));
        } else {
            EXPECT_TRUE(log.sink->Has(c.logged)) << log.sink->Text();
        }
        (void)s->Close();
        d->Close();
    }
}

// A decoder power-cycled with its memory wiped while linked (same file, counting from 1 again), and one
// that starts a new file while its link is down: the link notices on the reconnect and takes the
// decoder's passings from 1, or what the file before still held, once each.
TEST(Streams, AReconnectFollowsAWipeOrANewFile) {
    for (const bool wipe : {true, false}) {
        SCOPED_TRACE(wipe ? "wiped" : "new file");
        lib::testsupport::CapturedLog log;
        Simulator sim;
        const auto full = [&](const std::string& code) {
            return code + ";2024-06-01;10:00:00;0;3;80;;0;1;1;0;0;0;0;0;D-1234;" + std::to_string(sim.FileNumber());
        };
        for (int k = 1; k <= 30; ++k) sim.AddPassing(full("A" + std::to_string(k)));
        Options o = on(sim, 1s);
        o.pollInterval = 50ms;
        auto d = New("127.0.0.1", true, o);
        auto s = d->GetPassingsStream();
        ASSERT_FALSE(s->Continue(3, 0));
        std::vector<std::string> got;
        for (int k = 1; k <= 30; ++k) {
            auto p = s->Recv(zone::Location::UTC());
            ASSERT_TRUE(p);
            got.push_back(p->Transponder);
        }
        sim.Refuse(true);
        sim.DropConnections();
        if (wipe) {
            sim.Wipe();
        } else {
            for (int k = 31; k <= 35; ++k) sim.AddPassing(full("A" + std::to_string(k)));
            sim.NewFile();
        }
        for (int k = 1; k <= 5; ++k) sim.AddPassing(full("B" + std::to_string(k)));
        sim.Refuse(false);
        const int more = wipe ? 5 : 10;
        for (int k = 0; k < more; ++k) {
            auto p = s->Recv(zone::Location::UTC());
            ASSERT_TRUE(p);
            got.push_back(p->Transponder);
        }
        std::vector<std::string> want;
        for (int k = 1; k <= 30; ++k) want.push_back("A" + std::to_string(k));
        if (!wipe)
            for (int k = 31; k <= 35; ++k) want.push_back("A" + std::to_string(k));
        for (int k = 1; k <= 5; ++k) want.push_back("B" + std::to_string(k));
        EXPECT_EQ(got, want);
        EXPECT_TRUE(log.sink->Has(wipe ? "counts 5 passings in file 3, below the link's place (passing 30)"
                                       : "started file 4 while its link was down: 5 passings after passing 30"))
            << log.sink->Text();
        (void)s->Close();
        d->Close();
    }
}

TEST(Streams, AReconnectResumesPushingAfterTheLastPushedPassing) {
    Simulator sim;
    sim.SetAnswer("PASSINGS", {"PASSINGS;25;3"});  // what it pushes
    auto d = New("127.0.0.1", true, on(sim));
    auto s = d->GetPassingsStream();
    ASSERT_FALSE(s->Start());
    std::jthread pusher([&] { sim.Push(pushed(25)); });
    ASSERT_TRUE(s->Recv(zone::Location::UTC()));
    pusher.join();
    sim.DropConnections();
    ASSERT_TRUE(eventually([&] { return !d->ConnOpen(); }));
    auto r = d->Command("PING", "");
    ASSERT_TRUE((*r)->Success);
    EXPECT_EQ(sim.Count("SETPUSHPASSINGS;1;26"), 1);
    EXPECT_FALSE(d->IsExpired());
    d->Close();  // closes the stream too
    EXPECT_FALSE(s->Recv(zone::Location::UTC()));
}

TEST(Streams, ClosingTheLastStreamWhileTheLinkIsDown) {
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim));
    const std::weak_ptr<Decoder> decoder = d;
    auto s = d->GetPassingsStream();
    ASSERT_FALSE(s->Start());
    std::atomic<int> got{0};
    std::atomic<bool> ended{false};
    std::jthread consumer([&] {
        while (s->Recv(zone::Location::UTC())) ++got;
        ended = true;
    });
    sim.Push(pushed(18));
    ASSERT_TRUE(eventually([&] { return got.load() == 1; }));
    sim.DropConnections();
    ASSERT_TRUE(eventually([&] { return !d->ConnOpen(); }));
    const int connections = sim.Connections();

    // Nothing to switch off and nobody to ask: no reconnect, and the waiting Recv ends.
    EXPECT_FALSE(s->Close());
    EXPECT_TRUE(eventually([&] { return ended.load(); }));
    EXPECT_EQ(sim.Connections(), connections);
    EXPECT_EQ(sim.Count("SETPUSHPASSINGS;0;0"), 0);
    EXPECT_EQ(d->StreamCount(), 0);
    // The next connection does not switch pushing back on for the closed stream.
    ASSERT_TRUE(d->Command("PING", "").value()->Success);
    EXPECT_EQ(sim.Count("SETPUSHPASSINGS;1;19"), 0);

    consumer.join();
    d->Close();
    s.reset();
    d.reset();
    EXPECT_TRUE(decoder.expired()) << "the decoder outlived its stream and its reader tasks";
}

TEST(Streams, AStreamNobodyReadsNeverHoldsUpTheAnswers) {
    Simulator sim;
    // The answer comes behind 20,000 lines: read slowly under ThreadSanitizer, never held up.
    auto d = New("127.0.0.1", true, on(sim, 5s));
    auto s = d->GetPassingsStream();
    ASSERT_FALSE(s->Start());
    std::string burst;
    for (int no = 18; no < 18 + 20000; ++no) burst += pushed(no) + "\n";
    sim.SendRaw(burst);
    ASSERT_TRUE(d->Command("PING", "").value()->Success);
    EXPECT_FALSE(s->Close());
    EXPECT_EQ(sim.Count("SETPUSHPASSINGS;0;0"), 1);
    d->Close();
}

TEST(Streams, TheBacklogReachesTheStreamInAnyOrderOfPushAndAnswer) {
    struct Case {
        std::string name;
        Simulator::Backlog order;
        unsigned seed;
    };
    const Case cases[] = {
        {"after the answer", Simulator::Backlog::kAfterAnswer, 1},
        {"before the answer", Simulator::Backlog::kBeforeAnswer, 1},
        {"random 7", Simulator::Backlog::kRandom, 7},
        {"random 8", Simulator::Backlog::kRandom, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Simulator sim;
        sim.SetBacklog(c.order, c.seed);
        // More than the stream's usual queue holds: pushed before the answer, it must all wait in the
        // queue until the stream's task reads.
        constexpr int kBacklog = 3000;
        for (int no = 1; no <= kBacklog; ++no)
            sim.AddPassing("KX" + std::to_string(no) + ";2024-06-01;10:00:00;0;3;80;;0");
        auto d = New("127.0.0.1", true, on(sim, 2s));
        ASSERT_FALSE(d->updateStatus(false));
        auto s = d->GetPassingsStream();
        ASSERT_FALSE(s->Continue(3, 500));
        std::jthread live([&] {
            for (int i = 0; i < 5; ++i) sim.AddPassing("KX;2024-06-01;10:00:01;0;3;80;;0");
        });
        for (int want = 501; want <= kBacklog + 5; ++want) {
            auto p = s->Recv(zone::Location::UTC());
            ASSERT_TRUE(p);
            ASSERT_EQ(p->PassingNo, want);
        }
        live.join();
        EXPECT_EQ(s->FileIndex(), (FileIndex{3, kBacklog + 5}));
        EXPECT_EQ(d->DroppedLines(Decoder::Dropped::kNoStream), 0);
        ASSERT_FALSE(s->Close());
        d->Close();
    }
}

TEST(Streams, APassingPushedBeforeTheDecoderTookTheAskIsTakenAtOnceAndTheBacklogFillsTheGap) {
    // The decoder pushes passing 15 as it records it, then takes the ask and pushes what was asked
    // for: 15 is taken at once, and the passings owed before it follow it.
    struct Case {
        std::string name;
        bool replay;  // else Continue after passing 10
    };
    for (const Case& c : {Case{"continue", false}, Case{"replay", true}}) {
        SCOPED_TRACE(c.name);
        Simulator sim;
        auto d = New("127.0.0.1", true, on(sim));
        auto s = d->GetPassingsStream();
        const int from = c.replay ? 1 : 11;
        std::vector<std::string> answer{pushed(15), "SETPUSHPASSINGS;1"};
        for (int no = from; no <= 15; ++no) answer.push_back(pushed(no));
        sim.SetAnswer(c.replay ? "SETPUSHPASSINGS;1;1" : "SETPUSHPASSINGS;1;10", answer);
        if (c.replay) {
            ASSERT_FALSE(s->Continue(3, 14));
            ASSERT_FALSE(s->Replay());
        } else {
            ASSERT_FALSE(s->Continue(3, 10));
        }
        auto first = s->Recv(zone::Location::UTC());
        ASSERT_TRUE(first);
        EXPECT_EQ(first->PassingNo, 15);
        for (int want = from; want < 15; ++want) {
            auto p = s->Recv(zone::Location::UTC());
            ASSERT_TRUE(p);
            ASSERT_EQ(p->PassingNo, want);
        }
        std::jthread live([&] { sim.Push(pushed(16)); });
        auto p = s->Recv(zone::Location::UTC());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->PassingNo, 16) << "15 came again with the backlog and is not handed out twice";
        live.join();
        s->Close();
        d->Close();
    }
}

TEST(Streams, AFailedStartListsNothing) {
    Simulator sim;
    auto d = New("127.0.0.1", true, on(sim, 200ms));
    sim.SetAnswer("SETPUSHPASSINGS;1;0", {});
    auto s = d->GetPassingsStream();
    EXPECT_TRUE(s->Start());
    EXPECT_EQ(d->StreamCount(), 0);
    EXPECT_FALSE(s->Recv(zone::Location::UTC())) << "nothing comes to a stream that did not start";
    EXPECT_FALSE(d->GetPassingsStream()->Recv(zone::Location::UTC())) << "nor to one never started";
    sim.SetAnswer("SETPUSHPASSINGS;1;0", {"SETPUSHPASSINGS;1"});
    EXPECT_FALSE(s->Start()) << "a failed start may be tried again";
    EXPECT_EQ(d->StreamCount(), 1);
    d->Close();
}

}  // namespace
}  // namespace timing::devices::types::decoder
