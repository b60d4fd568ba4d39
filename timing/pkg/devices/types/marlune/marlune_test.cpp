#include "timing/pkg/devices/types/marlune/marlune.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "lib/testsupport/testsupport.h"

namespace timing::devices::types::marlune {
namespace {

using namespace std::chrono_literals;
using lib::testsupport::WaitFor;
using lib::testsupport::WaitUntil;
namespace errors = ::lib::log::errors;

// A reader whose scans the test feeds; each scan's queue closes when its stop is requested.
class FakeReader final : public mk2::TagReader {
public:
    Error Connect() override {
        ++connects;
        return connectFails ? errors::New("reader gone") : Error();
    }
    Error Disconnect() override {
        ++disconnects;
        return {};
    }
    Error DoReaderAction(mk2::ReaderAction) override { return {}; }
    Result<std::shared_ptr<mk2::ScanQueue>> GetScanChannel(std::stop_token stop) override {
        if (scanFails) return std::unexpected(errors::New("scan refused"));
        std::lock_guard l(mu);
        auto q = std::make_shared<mk2::ScanQueue>(16);
        scans.push_back(q);
        stops.push_back(std::make_unique<std::stop_callback<std::function<void()>>>(
            stop, std::function<void()>([q] { q->Close(); })));
        return q;
    }
    Result<std::string> GetSerialNumber() override { return std::string("MK2-0042"); }
    Result<std::vector<std::uint8_t>> SendCommand(mk2::Command, std::span<const std::uint8_t>) override { return {}; }

    // Feeds one tag to the latest scan.
    void Scan(std::string code) {
        ::devices::decoder::Passing p;
        p.TranspCode = std::move(code);
        std::lock_guard l(mu);
        ASSERT_FALSE(scans.empty());
        scans.back()->Send(std::move(p));
    }
    std::shared_ptr<mk2::ScanQueue> Latest() {
        std::lock_guard l(mu);
        return scans.empty() ? nullptr : scans.back();
    }
    std::size_t ScanCount() {
        std::lock_guard l(mu);
        return scans.size();
    }

    std::atomic<int> connects{0}, disconnects{0};
    std::atomic<bool> connectFails{false}, scanFails{false};

private:
    std::mutex mu;
    std::vector<std::shared_ptr<mk2::ScanQueue>> scans;
    std::vector<std::unique_ptr<std::stop_callback<std::function<void()>>>> stops;
};

std::optional<eventmodel::Passing> recv(PassingStream& s) {
    auto f = std::async(std::launch::async, [&] { return s.Recv(zone::Location::UTC()); });
    if (!WaitFor(f, "a tag")) {
        ADD_FAILURE() << "no tag";
        s.Close();
    }
    return f.get();
}

class MarluneTest : public testing::Test {
protected:
    MarluneTest() {
        saved_ = mk2::SetFactory([this] { return reader_; });
    }
    ~MarluneTest() override { mk2::SetFactory(std::move(saved_)); }
    std::shared_ptr<PassingStream> started(Marlune& m) {
        auto s = m.GetPassingsStream();
        EXPECT_FALSE(s->Start());
        return s;
    }

    std::shared_ptr<FakeReader> reader_ = std::make_shared<FakeReader>();
    mk2::Factory saved_;
};

TEST_F(MarluneTest, DetectConnectsAndReleasesTheReader) {
    auto m = Detect();
    ASSERT_TRUE(m);
    EXPECT_EQ(reader_->connects, 1);
    EXPECT_EQ(reader_->disconnects, 1);
    EXPECT_EQ(m->DeviceID(), "MK2-0042");
    EXPECT_FALSE(m->IsExpired());
    reader_->connectFails = true;
    EXPECT_TRUE(m->IsExpired());
    EXPECT_FALSE(Detect());
}

TEST_F(MarluneTest, TwoStreamsGetEachTagAndTheLastCloseStopsTheScan) {
    auto m = Detect();
    auto a = started(*m);
    auto b = started(*m);
    EXPECT_EQ(m->StreamCount(), 2);
    EXPECT_EQ(reader_->ScanCount(), 1u);
    EXPECT_FALSE(m->IsExpired());
    const auto before = record::Timestamp::Now();
    reader_->Scan("04A1B2C3");
    reader_->Scan("04D4E5F6");
    for (std::string_view code : {"04A1B2C3", "04D4E5F6"}) {
        for (auto* s : {a.get(), b.get()}) {
            auto p = recv(*s);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->Transponder, code);
            EXPECT_GE(p->UTCTime.seconds, before.seconds);
            EXPECT_TRUE(p->DeviceID.empty());
        }
    }
    auto scan = reader_->Latest();
    EXPECT_FALSE(a->Close());
    EXPECT_FALSE(scan->Closed()) << "one stream left, the scan goes on";
    reader_->Scan("0001");
    EXPECT_EQ(recv(*b)->Transponder, "0001");
    EXPECT_FALSE(b->Close());
    EXPECT_TRUE(scan->Closed());
    EXPECT_EQ(m->StreamCount(), 0);
    EXPECT_FALSE(a->Recv(zone::Location::UTC()));

    // A later first stream scans anew.
    auto c = started(*m);
    EXPECT_EQ(reader_->ScanCount(), 2u);
    reader_->Scan("0002");
    EXPECT_EQ(recv(*c)->Transponder, "0002");
    m->Close();
    EXPECT_FALSE(c->Recv(zone::Location::UTC()));
    EXPECT_TRUE(reader_->Latest()->Closed());
}

TEST_F(MarluneTest, FailingScanQueueRegistersNothing) {
    auto m = Detect();
    reader_->scanFails = true;
    auto s = m->GetPassingsStream();
    Error err = s->Start();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "scan refused");
    EXPECT_EQ(m->StreamCount(), 0);
    EXPECT_FALSE(s->Recv(zone::Location::UTC()));
    EXPECT_FALSE(s->Close());
}

// A stream nobody reads holds what comes for it, and neither holds back another stream nor its own Close.
TEST_F(MarluneTest, AStreamNobodyReadsHoldsBackNoOtherStream) {
    auto m = Detect();
    auto idle = started(*m);  // never read
    auto reader = started(*m);
    reader_->Scan("1");
    EXPECT_EQ(recv(*reader)->Transponder, "1");
    reader_->Scan("2");  // held by the idle stream beside tag 1
    std::this_thread::sleep_for(50ms);
    auto closed = std::async(std::launch::async, [&] { return idle->Close(); });
    ASSERT_TRUE(WaitFor(closed, "the idle stream's Close"));
    EXPECT_EQ(recv(*reader)->Transponder, "2");
    EXPECT_EQ(m->StreamCount(), 1);
}

TEST_F(MarluneTest, ScanEndedByTheBackendEndsTheStreams) {
    auto m = Detect();
    auto s = started(*m);
    reader_->Scan("1");
    reader_->Latest()->Close();  // the reader was unplugged
    EXPECT_EQ(recv(*s)->Transponder, "1");
    EXPECT_FALSE(recv(*s));
    EXPECT_TRUE(WaitUntil([&] { return m->StreamCount() == 0; }, "the streams ended"));
    auto again = started(*m);
    EXPECT_EQ(reader_->ScanCount(), 2u);
}

TEST_F(MarluneTest, DeviceOperations) {
    auto m = Detect();
    auto cmd = m->Command("beep", "1");
    ASSERT_TRUE(cmd);
    EXPECT_FALSE(cmd->has_value());
    for (const Error& err : {m->Files().error(), m->File(1).error()}) {
        EXPECT_EQ(err.Text(), kNotSupportedByType);
        EXPECT_EQ(errors::No(err), 400);
    }
    auto s = m->GetPassingsStream();
    EXPECT_EQ(s->Continue(1, 2).Text(), kNotSupported);
    EXPECT_EQ(s->Replay().Text(), kNotSupported);
    EXPECT_EQ(s->FileIndex(), (types::FileIndex{0, 0}));
    EXPECT_EQ(m->Name(), "Marlune");
    EXPECT_EQ(m->DeviceType(), ::devices::DeviceType("Marlune"));
    const auto before = zone::Time::Now();
    EXPECT_FALSE(m->Time(zone::Location::UTC()).Before(before));
    const std::string json = ToJSON(m->DeviceEntryData(std::nullopt, std::nullopt), zone::Reading::Now());
    EXPECT_NE(json.find("\"Name\":\"Marlune\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"SinceLastSeen\":9223372036.855"), std::string::npos) << json;
    EXPECT_NE(json.find("\"ManuallyAdded\":false"), std::string::npos) << json;
}

TEST(MarluneUnsupported, NeverDetectsAndEveryOperationFails) {
    EXPECT_FALSE(Detect());
    mk2::Unsupported u;
    std::stop_source stop;
    for (const Error& err :
         {u.Connect(), u.Disconnect(), u.DoReaderAction(1), u.GetScanChannel(stop.get_token()).error(),
          u.GetSerialNumber().error(), u.SendCommand(1, {}).error()}) {
        EXPECT_EQ(err.Text(), mk2::kNotImplemented);
    }
    // A device over the unsupported form reports what the backend cannot do.
    Marlune m(std::make_shared<mk2::Unsupported>());
    EXPECT_EQ(m.DeviceID(), "");
    EXPECT_TRUE(m.IsExpired());
}

}  // namespace
}  // namespace timing::devices::types::marlune
