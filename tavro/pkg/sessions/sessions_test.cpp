#include "tavro/pkg/sessions/sessions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tavro::sessions {
namespace {

namespace errors = lib::log::errors;

// Opens every path as the event "ev1", without an event server; fails while fail is set.
struct FakeOpener {
    std::vector<std::string> opened;
    bool fail = false;
    FileOpener get() {
        return [this](const std::string& path, bool) -> Result<OpenedFile> {
            if (fail) return std::unexpected(errors::New("event server restarting"));
            opened.push_back(path);
            return OpenedFile{"ev1", nullptr, 0};
        };
    }
};

TEST(Session, FilesOpenOnceAndConnectionsArePinnedWhileUsed) {
    FakeOpener fake;
    Session s("0", std::make_shared<ConnectionPool>(fake.get()));
    auto a = s.GetEventConnFileName("/data/a.ses", false);
    auto again = s.GetEventConnFileName("/data/a.ses", false);
    ASSERT_TRUE(a && again);
    EXPECT_EQ(*a, *again);
    EXPECT_EQ(fake.opened.size(), 1u);

    auto err = s.WithEventConn("ev1", "Kiosk", [&](event::EventConn& c) {
        EXPECT_EQ(c.InUse(), 1);
        return errors::Error{};
    });
    EXPECT_FALSE(err) << err.Text();
    EXPECT_THROW((void)s.WithEventConn("ev1", "TAVRO", [](event::EventConn&) -> errors::Error { throw std::runtime_error("x"); }),
                 std::runtime_error);
    auto now = s.Pool()->Find("ev1_TAVRO");
    ASSERT_TRUE(now);
    EXPECT_EQ((*now)->InUse(), 0) << "unpinned after a throw too";

    const auto missing = s.WithEventConn("nope", "TAVRO", [](event::EventConn&) { return errors::Error{}; });
    EXPECT_TRUE(errors::Is(missing, ErrFileNotOpen()));
    EXPECT_EQ(errors::No(missing), 400);
    EXPECT_EQ(missing.Text(), "file not open");
}

TEST(Session, DisconnectedConnectionIsOpenedAgainOrFailsPassing) {
    FakeOpener fake;
    Session s("0", std::make_shared<ConnectionPool>(fake.get()));
    ASSERT_TRUE(s.GetEventConnFileName("/data/a.ses", false));
    fake.fail = true;
    const auto err = s.WithEventConn("ev1", "TAVRO", [](event::EventConn&) { return errors::Error{}; });
    ASSERT_TRUE(err);
    EXPECT_FALSE(errors::Is(err, ErrFileNotOpen())) << "a failed re-open is not a closed file";
    fake.fail = false;
    EXPECT_FALSE(s.WithEventConn("ev1", "TAVRO", [](event::EventConn&) { return errors::Error{}; }));
    EXPECT_EQ(s.Pool()->CloseEvent("ev1"), 1);
    EXPECT_TRUE(errors::Is(s.WithEventConn("ev1", "TAVRO", [](event::EventConn&) { return errors::Error{}; }), ErrFileNotOpen()));
    EXPECT_EQ(s.Pool()->CountEventConns(), 0);
}

}  // namespace
}  // namespace tavro::sessions
