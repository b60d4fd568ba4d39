// A paid registration through the payment service's HTTP interface, with a live backup: the capture
// happens once, and the backup holds the participants with what the capture decided, under the IDs
// it was made for.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/registrationcmd/registrationcmd.h"
#include "qelserver/pkg/events/events.h"
#include "qelserver/pkg/server/connections/connections.h"

namespace qelserver::events::command::registrationcmd {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace errors = lib::log::errors;
using asio::ip::tcp;
using lib::testsupport::WaitUntil;

// The payment service on 127.0.0.1: answers every request with the status and body it was given and
// records the target and the Authorization header of each.
class PaymentService {
public:
    PaymentService(int status, std::string body)
        : status_(status), body_(std::move(body)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::jthread([this] { serve(); });
    }
    ~PaymentService() {
        stop_ = true;
        // Wakes the blocking accept.
        boost::system::error_code ec;
        tcp::socket poke(io_);
        poke.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(Port())}, ec);
        thread_.join();
    }
    int Port() const { return acceptor_.local_endpoint().port(); }
    std::string Server() const { return "http://127.0.0.1:" + std::to_string(Port()); }
    struct Seen {
        std::string target;
        bool hasAuthorization;
        std::string authorization;
    };
    std::vector<Seen> Requests() const {
        std::lock_guard lock(mu_);
        return seen_;
    }

private:
    void serve() {
        while (!stop_) {
            tcp::socket s(io_);
            boost::system::error_code ec;
            acceptor_.accept(s, ec);
            if (ec || stop_) return;
            boost::beast::flat_buffer buffer;
            http::request<http::string_body> req;
            http::read(s, buffer, req, ec);
            if (ec) continue;
            {
                std::lock_guard lock(mu_);
                auto auth = req.find(http::field::authorization);
                seen_.push_back({std::string(req.target()), auth != req.end(),
                                 auth != req.end() ? std::string(auth->value()) : std::string()});
            }
            http::response<http::string_body> res{static_cast<http::status>(status_), 11};
            res.body() = body_;
            res.prepare_payload();
            http::write(s, res, ec);
            s.shutdown(tcp::socket::shutdown_both, ec);
        }
    }

    const int status_;
    const std::string body_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::vector<Seen> seen_;
    std::jthread thread_;
};

// Puts the payment service's address back at the end.
struct PaymentServerSetting {
    explicit PaymentServerSetting(std::string server) : old(SetPaymentServer(std::move(server))) {}
    ~PaymentServerSetting() { SetPaymentServer(old); }
    std::string old;
};

TEST(PaymentClient, CaptureRequestAndRefusals) {
    const std::string captured = R"({"AddFields":{"Club":"Paid"},"OPJSONs":["{}"],"PaymentTerms":{"IBAN":"DE02"}})";
    PaymentService ok(200, captured);
    auto r = NewPaymentClient(ok.Server() + "/")->Capture2("d t", "p&t", {12, 13});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->AddFields->at("Club").toString(), "Paid");
    ASSERT_EQ(ok.Requests().size(), 1u);
    EXPECT_EQ(ok.Requests()[0].target, "/capture2?changePIDs=12%2C13&dataToken=d+t&paymentToken=p%26t");
    EXPECT_TRUE(ok.Requests()[0].hasAuthorization);
    EXPECT_EQ(ok.Requests()[0].authorization, "");

    struct Case {
        int status;
        std::string body, text;
    };
    for (const Case& c : {Case{402, R"({"ERROR":"card declined"})", "card declined"}, Case{500, "gone", "gone"},
                          Case{201, R"({"error":""})", R"({"error":""})"}}) {
        PaymentService refusing(c.status, c.body);
        auto refused = NewPaymentClient(refusing.Server())->Capture2("d", "p", {});
        ASSERT_FALSE(refused) << c.body;
        EXPECT_EQ(refused.error().Text(), c.text);
        EXPECT_EQ(errors::No(refused.error()), c.status);
        EXPECT_EQ(refusing.Requests().at(0).target, "/capture2?changePIDs=&dataToken=d&paymentToken=p");
    }
    PaymentService garbled(200, "{");
    EXPECT_FALSE(NewPaymentClient(garbled.Server())->Capture2("d", "p", {1}));
    auto unset = NewPaymentClient("")->Capture2("d", "p", {1});
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error().Text(), "no payment service configured");
}

// This project's event server as the live backup's target.
class BackupTarget {
public:
    BackupTarget() : conns(options(), registry) {
        if (!conns.Listen()) throw std::runtime_error("listen failed");
        accept_ = std::jthread([this] { conns.Run(); });
    }
    ~BackupTarget() {
        conns.ShutDown();
        accept_.join();
    }
    Registry registry;
    server::connections::Connections conns;

private:
    static server::connections::Options options() {
        server::connections::Options o;
        o.port = 0;
        return o;
    }
    std::jthread accept_;
};

TEST(PaidRegistrationMirror, TheBackupReplaysTheCapturedRegistrationWithoutCapturing) {
    lib::testsupport::TempDir dir("regmirror");
    PaymentService payment(200, R"({"AddFields":{"Club":"Paid online"},"OPJSONs":["{\"n\":1}","{\"n\":2}"]})");
    PaymentServerSetting setting(payment.Server());  // the target would capture through it too
    BackupTarget target;

    const std::string source = dir.File("source.qel"), copy = dir.File("copy.qel");
    ASSERT_TRUE(database::sqlite::SQLite(source).Create());
    ASSERT_TRUE(database::sqlite::SQLite(copy).Create());
    auto opened = engine::NewQELFile(source, {});
    ASSERT_TRUE(opened) << opened.error().Text();
    std::shared_ptr<engine::Engine> origin = std::move(*opened);
    Options options;
    options.forwarding.backupPort = target.conns.Port();
    auto commands = NewCommands(origin, options);
    ASSERT_FALSE(commands->Backup.Start("127.0.0.1", copy, ""));
    // IDs that earlier captures reserved stay reserved; the backup knows nothing of them, so only the
    // IDs the capture was made for can give its records these IDs.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(origin->Participants->ReserveID());

    lib::qelbase::job::QELJob job{
        .Category = 21, .SubCategory = 1, .Param = {"registration/request2?regID=M1&save=1", "1"}};
    const std::string body = R"({"DataToken":"dt","PaymentToken":"pt","Records":[)"
                             R"({"PID":0,"Record":{"Lastname":"First"}},{"PID":0,"Record":{"Lastname":"Second"}}]})";
    auto answer = commands->Registration.Request("M1", body, true, job);
    ASSERT_TRUE(answer) << answer.error().Text();
    ASSERT_EQ(payment.Requests().size(), 1u);
    const std::string target0 = payment.Requests()[0].target;
    EXPECT_NE(target0.find("paymentToken=pt"), std::string::npos) << target0;

    const auto [firstPID, ok] = origin->Participants->PIDByBib(1);
    ASSERT_TRUE(ok);
    const std::int64_t firstID = *origin->Participants->IDByPID(firstPID);
    EXPECT_EQ(firstID, 4);
    EXPECT_NE(target0.find("changePIDs=" + std::to_string(firstID) + "%2C" + std::to_string(firstID + 1) + "&"),
              std::string::npos)
        << target0;

    auto backupParticipant = [&](std::int64_t bib) -> std::shared_ptr<const eventmodel::Participant> {
        auto ev = target.registry.GetEvent(copy, "");
        auto e = ev ? ev->File() : nullptr;
        if (!e) return nullptr;
        auto [pid, found] = e->Participants->PIDByBib(bib);
        if (!found) return nullptr;
        auto rec = e->Participants->Get(pid);
        return rec ? *rec : nullptr;
    };
    // The replay creates the records and then fills them in within one write job: wait for the last field.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto p = backupParticipant(2);
            return p != nullptr && p->Lastname == "Second" && p->Club == "Paid online" && !p->OPJSON.empty() &&
                   p->GroupID != 0;
        },
        "the registration on the backup"));
    const auto first = backupParticipant(1), second = backupParticipant(2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Lastname, "First");
    EXPECT_EQ(second->Lastname, "Second");
    // The records keep the IDs the payment was captured for.
    EXPECT_EQ(first->ID, firstID);
    EXPECT_EQ(second->ID, firstID + 1);
    EXPECT_EQ(second->GroupID, first->ID);
    EXPECT_EQ(second->Club, "Paid online");
    EXPECT_EQ(second->OPJSON, R"({"n":2})");
    EXPECT_EQ(commands->Backup.RejectedJobs(), 0);
    EXPECT_EQ(payment.Requests().size(), 1u);  // the backup captured nothing

    commands->Close();
    (void)origin->Close(false);
}

}  // namespace
}  // namespace qelserver::events::command::registrationcmd
