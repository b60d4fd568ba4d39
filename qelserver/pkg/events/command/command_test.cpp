#include "qelserver/pkg/events/command/command.h"

#include <gtest/gtest.h>

#include "lib/log/log.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::events::command {
namespace {

TEST(Commands, EveryWriteJobRaisesTheChangeCounterEvenWhenItFails) {
  lib::testsupport::LogWriters keep;
  lib::log::SetDefaultWriter({lib::log::Level::Fatal});
  lib::testsupport::TempDir dir("commands");
  const std::string path = dir.File("e.qel");
  ASSERT_TRUE(database::sqlite::SQLite(path).Create());
  auto opened = engine::NewQELFile(path, nullptr);
  ASSERT_TRUE(opened) << opened.error().Text();
  std::shared_ptr<engine::Engine> e(std::move(*opened));
  auto commands = NewCommands(e);
  const std::int64_t before = e->ModJobIDs->GetMIDGeneral();
  lib::qelbase::job::QELJob job;
  EXPECT_FALSE(commands->Sync().WriteJob(false, job, [] { return lib::log::errors::Error(); }));
  EXPECT_TRUE(commands->Sync().WriteJob(true, job, [] { return lib::log::errors::New("refused"); }));
  EXPECT_EQ(e->ModJobIDs->GetMIDGeneral(), before + 2);
  EXPECT_EQ(e->ModJobIDs->GetMIDSettings(), before + 2);  // the second changed configuration
  commands->Close();
  e->Close(false);
}

}  // namespace
}  // namespace qelserver::events::command
