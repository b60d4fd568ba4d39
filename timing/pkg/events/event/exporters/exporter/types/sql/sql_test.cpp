#include "timing/pkg/events/event/exporters/exporter/types/sql/sql.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cstdlib>
#include <optional>

#include "lib/mariadb/mariadb.h"
#include "lib/testsupport/testdb.h"
#include "timing/pkg/events/event/exporters/exporter/types/sql/internal/internal.h"
#include "timing/pkg/events/event/exporters/exporter/types/typestest/typestest.h"

namespace timing::events::event::exporters::exporter::types::sql {
namespace {

namespace errors = ::lib::log::errors;

TEST(ParseMySQL, Forms) {
    struct Case {
        const char* dsn;
        internal::Target want;
    };
    const Case cases[] = {
        {"timer:s3cr:et@tcp(10.0.0.5:3307)/results?parseTime=true", {"10.0.0.5", 3307, "timer", "s3cr:et", "results"}},
        {"timer:p@ss@tcp(db.example.org)/r", {"db.example.org", 3306, "timer", "p@ss", "r"}},
        {"timer@tcp([::1]:3308)/r", {"::1", 3308, "timer", "", "r"}},
        {"u:p@/r", {"127.0.0.1", 3306, "u", "p", "r"}},
        {"/r", {"127.0.0.1", 3306, "", "", "r"}},
    };
    for (const Case& c : cases) {
        auto t = internal::ParseMySQL(c.dsn);
        ASSERT_TRUE(t) << c.dsn << ": " << t.error().Text();
        EXPECT_EQ(t->host, c.want.host) << c.dsn;
        EXPECT_EQ(t->port, c.want.port) << c.dsn;
        EXPECT_EQ(t->user, c.want.user) << c.dsn;
        EXPECT_EQ(t->password, c.want.password) << c.dsn;
        EXPECT_EQ(t->database, c.want.database) << c.dsn;
    }
}

TEST(ParseMsSQL, Forms) {
    struct Case {
        const char* conn;
        internal::Target want;
    };
    const Case cases[] = {
        {"sqlserver://sa:p%40ss@db.example.org:1435/inst?database=results&encrypt=disable",
         {"db.example.org", 1435, "sa", "p@ss", "results"}},
        {"server=db1;user id=sa;password=pw;database=results;port=1500", {"db1", 1500, "sa", "pw", "results"}},
        {"Server=db1,1501; UID=sa; PWD=pw; Initial Catalog=r", {"db1", 1501, "sa", "pw", "r"}},
        {"odbc:server=db1\\SQLEXPRESS;user id=sa;password={p;w}}x};database=r", {"db1", 0, "sa", "p;w}x", "r"}},
    };
    for (const Case& c : cases) {
        auto t = internal::ParseMsSQL(c.conn);
        ASSERT_TRUE(t) << c.conn << ": " << t.error().Text();
        EXPECT_EQ(t->host, c.want.host) << c.conn;
        EXPECT_EQ(t->port, c.want.port) << c.conn;
        EXPECT_EQ(t->user, c.want.user) << c.conn;
        EXPECT_EQ(t->password, c.want.password) << c.conn;
        EXPECT_EQ(t->database, c.want.database) << c.conn;
    }
}

// A string that does not parse fails at start with 400, names the part and never shows the password.
TEST(New, BadStringsFailAtStartWithoutThePassword) {
    struct Case {
        const char* kind;
        const char* conn;
        const char* part;
    };
    const Case cases[] = {
        {"mysql", "timer:hunter2@tcp(10.0.0.5:3307)results", "slash"},
        {"mysql", "timer:hunter2@tcp(10.0.0.5:3307/r", "parenthesis"},
        {"mysql", "timer:hunter2@unix(/run/mysqld.sock)/r", "network \"unix\""},
        {"mysql", "timer:hunter2@tcp(10.0.0.5:99999)/r", "port"},
        {"mssql", "server=db1;password=hunter2;oops", "part 3"},
        {"mssql", "sqlserver://sa:hunter2@db1:x/", "port"},
        {"postgres", "host=127.0.0.1 password='hunter2", "quoted string"},
        {"postgres", "postgres://u:hunter2@127.0.0.1:5432/d?sslmode=disable&x%zz=1", "percent"},
    };
    for (const Case& c : cases) {
        auto s = New(c.kind, c.conn);
        ASSERT_FALSE(s) << c.conn;
        EXPECT_EQ(errors::No(s.error()), 400) << c.conn << ": " << s.error().Text();
        EXPECT_NE(s.error().Text().find(c.part), std::string::npos) << s.error().Text();
        EXPECT_EQ(s.error().Text().find("hunter2"), std::string::npos) << s.error().Text();
    }
}

TEST(RedactConnString, EveryForm) {
    struct Case {
        const char* kind;
        const char* conn;
        const char* want;
    };
    const Case cases[] = {
        {"mysql", "timer:s3cr:et@tcp(10.0.0.5:3307)/results", "timer:REDACTED@tcp(10.0.0.5:3307)/results"},
        {"MySQL", "timer:p@ss@tcp(db)/r?x=1", "timer:REDACTED@tcp(db)/r?x=1"},
        {"mysql", "timer@tcp(db)/r", "timer@tcp(db)/r"},
        {"postgres", "host=db user=u password=hunter2 dbname=d", "host=db user=u password=REDACTED dbname=d"},
        {"postgres", "host=db password = 'a b\\' c' dbname=d", "host=db password = REDACTED dbname=d"},
        {"postgres", "postgres://u:hunter2@db:5432/d?sslmode=disable",
         "postgres://u:REDACTED@db:5432/d?sslmode=disable"},
        {"postgres", "postgresql://u@db/d?password=hunter2&x=1", "postgresql://u@db/d?password=REDACTED&x=1"},
        {"mssql", "sqlserver://sa:hunter2@db?database=r", "sqlserver://sa:REDACTED@db?database=r"},
        {"mssql", "server=db;user id=sa;Password=hunter2;database=r",
         "server=db;user id=sa;Password=REDACTED;database=r"},
        {"mssql", "odbc:server=db;pwd={a;b};database=r", "odbc:server=db;pwd=REDACTED;database=r"},
    };
    for (const Case& c : cases) EXPECT_EQ(RedactConnString(c.kind, c.conn), c.want) << c.conn;
}

TEST(New, OdbcIsAnUnknownDriver) {
    auto s = New("ODBC", "DSN=results;UID=u;PWD=hunter2");
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().Text().find("unknown driver \"odbc\""), std::string::npos) << s.error().Text();
    EXPECT_EQ(s.error().Text().find("hunter2"), std::string::npos);
}

TEST(New, SqlServerUnreachableFails) {
    typestest::LoopbackPeer closing;
    closing.CloseAtOnce(true);
    auto s =
        NewMsSQL("server=127.0.0.1;port=" + std::to_string(closing.Port()) + ";user id=sa;password=hunter2;database=r");
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().Text().find("mssql"), std::string::npos) << s.error().Text();
    EXPECT_EQ(s.error().Text().find("hunter2"), std::string::npos) << s.error().Text();
}

TEST(New, MySQLHostThatAcceptsAndNeverAnswersFailsAtTheConnectLimit) {
    typestest::LoopbackPeer silent;  // takes the connection, never greets
    const auto start = std::chrono::steady_clock::now();
    auto s = NewMySQL("u:hunter2@tcp(" + silent.Address() + ")/r");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(s);
    EXPECT_GE(silent.Connections(), 1);
    // Without a limit the client waits for the greeting as long as the host keeps the connection.
    EXPECT_LT(took, std::chrono::seconds(40)) << "held beyond the 10-s connect limit";
    EXPECT_EQ(s.error().Text().find("hunter2"), std::string::npos) << s.error().Text();
}

// ---- live databases ------------------------------------------------------------------------------------

struct Server {
    std::string kind;
    std::string host;
    int port = 0;
    std::string user, password, db;
    // The connection string of the kind through host:port.
    std::string conn(int viaPort) const {
        if (kind == "mysql") return user + ":" + password + "@tcp(" + host + ":" + std::to_string(viaPort) + ")/" + db;
        return "host=" + host + " port=" + std::to_string(viaPort) + " user=" + user + " password=" + password +
               " dbname=" + db + " sslmode=disable";
    }
    // The statement that records the server's ID of the connection it runs on.
    std::string logConnection() const {
        return kind == "mysql" ? "INSERT INTO exp_log (conn) VALUES (CONNECTION_ID())"
                               : "INSERT INTO exp_log (conn) VALUES (pg_backend_pid())";
    }
};

lib::testsupport::TestDB dbOf(const std::string& kind) {
    return kind == "mysql" ? lib::testsupport::TestDB::MariaDB : lib::testsupport::TestDB::PostgreSQL;
}

std::optional<Server> serverOf(const std::string& kind) {
    auto s = lib::testsupport::FindTestDB(dbOf(kind));
    if (!s) return std::nullopt;
    return Server{kind, s->host, std::atoi(s->port.c_str()), s->user, s->password, s->db};
}

class Live : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ZV_REQUIRE_TEST_DB(dbOf(GetParam()));
        server_ = *serverOf(GetParam());
        auto admin = New(server_.kind, server_.conn(server_.port));
        ASSERT_TRUE(admin) << admin.error().Text();
        admin_ = *admin;
        ASSERT_TRUE(admin_->Send(typestest::Message("DROP TABLE IF EXISTS exp_log")));
        ASSERT_TRUE(admin_->Send(typestest::Message("CREATE TABLE exp_log (n INT, conn BIGINT)")));
    }

    // Returns the values of column c of exp_log in insertion order, read through the admin sender's
    // kind: a helper statement copies them into a text.
    std::vector<long long> column(const char* c) {
        std::vector<long long> out;
        if (server_.kind == "mysql") {
            auto db = ::lib::mariadb::New(server_.host + ":" + std::to_string(server_.port), server_.user,
                                          server_.password, server_.db, false);
            if (!db) return out;
            auto rows = db->Query(std::string("SELECT ") + c + " FROM exp_log WHERE " + c + " IS NOT NULL");
            if (!rows) return out;
            while (rows->Next()) {
                const auto& v = rows->At(0);
                if (const auto* i = std::get_if<std::int64_t>(&v)) out.push_back(*i);
            }
            return out;
        }
        return pgColumn(c);
    }
    std::vector<long long> pgColumn(const char* c);

    Server server_;
    std::shared_ptr<API> admin_;
};

TEST_P(Live, StatementsErrorsAndOneStatementAMessage) {
    auto sender = New(server_.kind, server_.conn(server_.port));
    ASSERT_TRUE(sender) << sender.error().Text();
    EXPECT_EQ((*sender)->MaxParallel(), 10);

    auto shown = (*sender)->Send(typestest::Message(server_.logConnection()));
    ASSERT_TRUE(shown) << shown.error().Text();
    EXPECT_EQ(*shown, server_.logConnection());

    // A syntax error: the error carries the fields, the connection stays.
    auto bad = (*sender)->Send(typestest::Message("INSERT INTO exp_log VALUE ((("));
    ASSERT_FALSE(bad);
    const auto fields = errors::GetFields(bad.error());
    EXPECT_EQ(fields.at("category"), errors::Value("exporter.sql.fail"));
    EXPECT_EQ(fields.at("driver"), errors::Value(server_.kind));
    EXPECT_EQ(fields.at("data"), errors::Value("INSERT INTO exp_log VALUE ((("));
    EXPECT_EQ(fields.at("target"), errors::Value(RedactConnString(server_.kind, server_.conn(server_.port))));
    EXPECT_EQ(bad.error().Text().find(server_.password), std::string::npos);
    ASSERT_TRUE((*sender)->Send(typestest::Message(server_.logConnection())));
    const auto conns = column("conn");
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_EQ(conns[0], conns[1]) << "the failed statement left the connection open";

    // Two statements in one message are refused and neither runs.
    auto two = (*sender)->Send(typestest::Message("INSERT INTO exp_log (n) VALUES (7); DROP TABLE exp_log"));
    EXPECT_FALSE(two);
    EXPECT_EQ(column("conn").size(), 2u) << "the table is still there and no row was added";
    EXPECT_TRUE(column("n").empty());
}

TEST_P(Live, ADatabaseThatWentAwayIsConnectedAgain) {
    typestest::Forwarder via("127.0.0.1", server_.port);
    auto sender = New(server_.kind, server_.conn(via.Port()));
    ASSERT_TRUE(sender) << sender.error().Text();
    ASSERT_TRUE((*sender)->Send(typestest::Message(server_.logConnection())));

    via.Cut();
    auto lost = (*sender)->Send(typestest::Message(server_.logConnection()));
    ASSERT_FALSE(lost) << "the database is gone";
    auto still = (*sender)->Send(typestest::Message(server_.logConnection()));
    ASSERT_FALSE(still) << "still gone: connecting again fails";

    via.Resume();
    auto back = (*sender)->Send(typestest::Message(server_.logConnection()));
    ASSERT_TRUE(back) << back.error().Text();
    const auto conns = column("conn");
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_NE(conns[0], conns[1]) << "a new connection after the database came back";
}

INSTANTIATE_TEST_SUITE_P(Databases, Live, testing::Values("mysql", "postgres"));

}  // namespace
}  // namespace timing::events::event::exporters::exporter::types::sql

#include <libpq-fe.h>

namespace timing::events::event::exporters::exporter::types::sql {
namespace {

std::vector<long long> Live::pgColumn(const char* c) {
    std::vector<long long> out;
    PGconn* conn = PQconnectdb(server_.conn(server_.port).c_str());
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult* r = PQexec(conn, (std::string("SELECT ") + c + " FROM exp_log WHERE " + c + " IS NOT NULL").c_str());
        for (int i = 0; i < PQntuples(r); ++i) out.push_back(std::atoll(PQgetvalue(r, i, 0)));
        PQclear(r);
    }
    PQfinish(conn);
    return out;
}

}  // namespace
}  // namespace timing::events::event::exporters::exporter::types::sql
