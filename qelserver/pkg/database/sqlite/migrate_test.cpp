// Event files of older layouts, built with SQL inside the tests, opened and checked.
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {
namespace {

namespace fs = std::filesystem;

// A new event file in a temporary folder, changed behind the store's back with plain SQLite.
class MigrateTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (dir_ / "event.qel").string();
        SQLite store(path_);
        ASSERT_TRUE(store.Create());
    }

    // Runs SQL on the file directly; fails the test on an error.
    void raw(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
        const std::string text = msg ? msg : "";
        sqlite3_free(msg);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << text << "\n" << sql;
    }

    // The rows of a query as texts joined by "|", read directly from the file.
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i > 0) line += "|";
                const auto* t = sqlite3_column_text(st, i);
                line += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            out.push_back(line);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    bool hasColumn(const std::string& table, const std::string& column) {
        return !rows("SELECT name FROM pragma_table_info('" + table + "') WHERE name = '" + column + "'").empty();
    }

    std::vector<std::string> layout() {
        return rows("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name");
    }

    // Opens and closes the store; returns Open's result.
    Result<void> open() {
        SQLite store(path_);
        auto r = store.Open();
        (void)store.Close();
        return r;
    }

    lib::testsupport::TempDir tmp_{"migrate"};
    fs::path dir_ = tmp_.Path();
    std::string path_;
};

TEST_F(MigrateTest, UpToDateFileIsLeftAsItIs) {
    ASSERT_TRUE(open());  // a new file gets the ranking group name, which its creation lacks
    raw("INSERT INTO entryfees (ID, Name, OrderPos) VALUES (3, 'late', 0);"
        "INSERT INTO vouchers (ID, Contest) VALUES (1, 5)");
    const auto before = layout();
    ASSERT_TRUE(open());
    EXPECT_EQ(layout(), before);
    // The copies of the steps run only with the columns they fill.
    EXPECT_EQ(rows("SELECT OrderPos FROM entryfees"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT Contests FROM vouchers"), std::vector<std::string>{""});
}

TEST_F(MigrateTest, OldLayoutGetsEveryColumnAndItsValues) {
    struct Column {
        const char* table;
        const char* column;
    };
    const Column dropped[] = {
        {"entryfees", "OrderPos"},
        {"participants", "OPJSON"},
        {"participants", "ForeignKey"},
        {"contests", "Color"},
        {"timingpoints", "MinRSSI"},
        {"invoiceSourceItems", "Multiplication"},
        {"invoiceSourceItems", "IsProcessingFee"},
        {"vouchers", "Contests"},
        {"results", "GroupName"},
        {"rankings", "GroupName"},
        {"exporters", "ProcessingDelay"},
        {"bibranges", "Disabled"},
    };
    ASSERT_TRUE(open());
    for (const auto& c : dropped) raw(std::string("ALTER TABLE ") + c.table + " DROP COLUMN " + c.column);
    raw("DROP TABLE invoices");  // older than invoices: the table comes new, with every column
    raw("INSERT INTO entryfees (ID, Name) VALUES (1, 'a'), (2, 'b');"
        "INSERT INTO vouchers (ID, Contest) VALUES (1, 5), (2, 0);"
        R"(INSERT INTO contests (ID, Attributes) VALUES (1, '{"Color":"red"}'), (2, '{"COLOR":"blue"}'),)"
        R"((3, '{}'), (4, 'no json'), (5, '{"color":{"x":1}}'), (6, '{"color":12}'), (7, '[1]'), (8, '{"color":""}'))");
    for (const auto& c : dropped) ASSERT_FALSE(hasColumn(c.table, c.column)) << c.table << "." << c.column;

    ASSERT_TRUE(open());
    for (const auto& c : dropped) EXPECT_TRUE(hasColumn(c.table, c.column)) << c.table << "." << c.column;
    EXPECT_FALSE(rows("SELECT name FROM sqlite_schema WHERE name = 'invoices'").empty());
    EXPECT_EQ(rows("SELECT ID, OrderPos FROM entryfees ORDER BY ID"), (std::vector<std::string>{"1|100", "2|200"}));
    EXPECT_EQ(rows("SELECT ID, Contests FROM vouchers ORDER BY ID"), (std::vector<std::string>{"1|5", "2|"}));
    EXPECT_EQ(rows("SELECT ID, Color FROM contests ORDER BY ID"),
              (std::vector<std::string>{"1|red", "2|blue", "3|", "4|", "5|", "6|12", "7|", "8|"}));
    EXPECT_EQ(rows("SELECT Attributes FROM contests WHERE ID = 1"), std::vector<std::string>{R"({"Color":"red"})"});

    // Done steps are not repeated: values changed since stay.
    raw("UPDATE entryfees SET OrderPos = 0; UPDATE contests SET Color = 'green' WHERE ID = 1");
    ASSERT_TRUE(open());
    EXPECT_EQ(rows("SELECT OrderPos FROM entryfees ORDER BY ID"), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(rows("SELECT Color FROM contests WHERE ID = 1"), std::vector<std::string>{"green"});
}

TEST_F(MigrateTest, CustomFieldValuesRekeyedByNameNotPosition) {
    // The old table declares the participant first; a copy by position would swap the two IDs.
    raw("DROP TABLE customFieldValues;"
        "CREATE TABLE customFieldValues (PID INTEGER NOT NULL, FieldID INTEGER NOT NULL, Value TEXT NOT NULL "
        "DEFAULT '', PRIMARY KEY (PID, FieldID));"
        "CREATE INDEX idx_customFieldValues_pid ON customFieldValues (PID);"
        "INSERT INTO participants (ID, Bib) VALUES (1, 1), (2, 2);"
        "INSERT INTO customFields (ID, Name) VALUES (10, 'shirt'), (11, 'meal');"
        "INSERT INTO customFieldValues (PID, FieldID, Value) VALUES (1, 10, 'L'), (2, 10, 'M'), (2, 11, 'veg'),"
        "(3, 10, 'orphan')");

    ASSERT_TRUE(open());
    const auto sql = rows("SELECT sql FROM sqlite_schema WHERE name = 'customFieldValues'");
    ASSERT_EQ(sql.size(), 1u);
    EXPECT_NE(sql[0].find("PRIMARY KEY (FieldID, PID)"), std::string::npos) << sql[0];
    EXPECT_EQ(rows("SELECT FieldID, PID, Value FROM customFieldValues ORDER BY FieldID, PID"),
              (std::vector<std::string>{"10|1|L", "10|2|M", "11|2|veg"}));
    EXPECT_EQ(rows("SELECT tbl_name FROM sqlite_schema WHERE name = 'idx_customFieldValues_pid'"),
              std::vector<std::string>{"customFieldValues"});
    EXPECT_TRUE(rows("SELECT name FROM sqlite_schema WHERE name = 'old_customFieldValues'").empty());

    const auto migrated = layout();
    ASSERT_TRUE(open());
    EXPECT_EQ(layout(), migrated);
}

TEST_F(MigrateTest, DuplicatePassingsKeepTheFirstStoredAndTheFileOpens) {
    raw("DROP INDEX idx_rawdata_all2;"
        "CREATE INDEX idx_rawdata_all ON rawdata (TimingPoint, PID, Transponder, Time);"
        "INSERT INTO rawdata (ID, TimingPoint, PID, Transponder, Time) VALUES"
        " (5, 'Finish', 1, 'AB', 10000), (3, 'Finish', 1, 'AB', 10000), (9, 'Finish', 1, 'AB', 10000),"
        " (4, 'Finish', 1, 'CD', 10000), (6, 'Start', 1, 'AB', 10000)");

    ASSERT_TRUE(open());
    EXPECT_EQ(rows("SELECT ID FROM rawdata ORDER BY ID"), (std::vector<std::string>{"3", "4", "6"}));
    EXPECT_TRUE(rows("SELECT name FROM sqlite_schema WHERE name = 'idx_rawdata_all'").empty());
    EXPECT_EQ(rows("SELECT \"unique\" FROM pragma_index_list('rawdata') WHERE name = 'idx_rawdata_all2'"),
              std::vector<std::string>{"1"});
}

TEST_F(MigrateTest, TableValuesGetTextColumnsEvenWhenSomeWereThere) {
    struct Case {
        const char* name;
        std::vector<std::string> dropped;
    };
    const Case cases[] = {
        {"all five missing", {"SIndex1", "SIndex2", "SIndex3", "SIndex4", "SValue"}},
        {"stopped before SValue", {"SValue"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raw("DELETE FROM tableValues");
        for (const auto& col : c.dropped) raw("ALTER TABLE tableValues DROP COLUMN " + col);
        raw("INSERT INTO tableValues (ID, Index1, Index2, Value) VALUES (1, 7, 0, 25000), (2, 1, 2, 30000), (3, 0, 0, "
            "0),"
            " (4, 0, 0, -15000)");
        ASSERT_TRUE(open());
        EXPECT_TRUE(hasColumn("tableValues", "SValue"));
        EXPECT_EQ(rows("SELECT SIndex1, SIndex2, SIndex3, SValue FROM tableValues ORDER BY ID"),
                  (std::vector<std::string>{"7|0|0|2.5", "1|2|0|3", "0|0|0|0", "0|0|0|-1.5"}));
    }
}

// A step that fails half-way leaves nothing of itself behind, and the next open finishes it.
TEST_F(MigrateTest, InterruptedStepIsUndoneAndFinishedByTheNextOpen) {
    struct Case {
        const char* name;
        std::string setUp;    // an old layout whose step must fill rows
        std::string column;   // table.column the step adds
        std::string trigger;  // the table whose UPDATE fails during the step
        std::string check;    // query after the finished step
        std::vector<std::string> want;
        std::string message;  // in the error of the failed open
    };
    const Case cases[] = {
        {"vouchers",
         "ALTER TABLE vouchers DROP COLUMN Contests; INSERT INTO vouchers (ID, Contest) VALUES (1, 5)",
         "vouchers.Contests",
         "vouchers",
         "SELECT Contests FROM vouchers",
         {"5"},
         "interrupted"},
        {"entry fees",
         "ALTER TABLE entryfees DROP COLUMN OrderPos; INSERT INTO entryfees (ID) VALUES (2)",
         "entryfees.OrderPos",
         "entryfees",
         "SELECT OrderPos FROM entryfees",
         {"200"},
         "interrupted"},
        {"contest colour",
         R"(ALTER TABLE contests DROP COLUMN Color; INSERT INTO contests (ID, Attributes) VALUES (1, '{"color":"red"}'))",
         "contests.Color",
         "contests",
         "SELECT Color FROM contests",
         {"red"},
         "migrate contest color attribute"},
        {"table values",
         "ALTER TABLE tableValues DROP COLUMN SIndex4; ALTER TABLE tableValues DROP COLUMN SValue;"
         "INSERT INTO tableValues (ID, Index1, Value) VALUES (1, 3, 10000)",
         "tableValues.SIndex4",
         "tableValues",
         "SELECT SIndex1, SValue FROM tableValues",
         {"3|1"},
         "interrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = c.column.substr(0, c.column.find('.'));
        const std::string column = c.column.substr(c.column.find('.') + 1);
        raw(c.setUp);
        raw("CREATE TRIGGER interrupt BEFORE UPDATE ON " + c.trigger +
            " BEGIN SELECT RAISE(ABORT, 'interrupted'); END");

        auto failed = open();
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().Text().find(c.message), std::string::npos) << failed.error().Text();
        EXPECT_FALSE(hasColumn(table, column)) << "the ALTER stayed without its copy";
        if (table == "tableValues") {
            EXPECT_FALSE(hasColumn("tableValues", "SValue"));
        }

        raw("DROP TRIGGER interrupt");
        ASSERT_TRUE(open());
        EXPECT_TRUE(hasColumn(table, column));
        EXPECT_EQ(rows(c.check), c.want);
    }
}

TEST_F(MigrateTest, FileWithoutCustomFieldValuesFailsClearly) {
    raw("DROP TABLE customFieldValues");
    auto r = open();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("customFieldValues"), std::string::npos) << r.error().Text();
}

}  // namespace
}  // namespace qelserver::database::sqlite
