#include "lib/testsupport/livedb/livedb.h"

#include <fstream>
#include <sstream>
#include <string>

#include "lib/mariadb/mariadb.h"

namespace lib::testsupport::livedb {

testing::AssertionResult FreshTables(const TestDBServer& server, const std::filesystem::path& schemaFile,
                                     std::string_view tables) {
    std::ifstream in(schemaFile);
    std::stringstream schema;
    schema << in.rdbuf();
    if (schema.str().empty()) return testing::AssertionFailure() << "no schema in " << schemaFile;
    // Several statements in one Exec: the schema file's and the drop's.
    auto admin = mariadb::New(server.Address(), server.user, server.password, server.db, true);
    if (!admin) return testing::AssertionFailure() << "connecting as administrator: " << admin.error().Text();
    testing::AssertionResult result = testing::AssertionSuccess();
    if (auto dropped = admin->Exec("DROP TABLE IF EXISTS " + std::string(tables)); !dropped) {
        result = testing::AssertionFailure() << "dropping " << tables << ": " << dropped.error().Text();
    } else if (auto made = admin->Exec(schema.str()); !made) {
        result = testing::AssertionFailure() << "running " << schemaFile << ": " << made.error().Text();
    }
    admin->Close();
    return result;
}

}  // namespace lib::testsupport::livedb
