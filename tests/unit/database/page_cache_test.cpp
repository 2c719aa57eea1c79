// The page cache of a connection that writes every received text: on a small store it must not keep
// every page it wrote. SQLite's heap (sqlite3_memory_used, every connection of the process) is
// read after the first 2,000 texts and after 20,000, as a receiver's memory is watched over a flood.
#include "database_fixture.h"

namespace qordbtest {
namespace {

using PageCache = DatabaseTest;

void writeTexts(DatabaseInstance& db, int from, int to) {
  const std::string text(300, 't');
  for (int first = from; first < to; first += 500) {
    db.writeData([&] {
      for (int i = first; i < std::min(to, first + 500); ++i) {
        Message m = textMessage("text-" + std::to_string(i), "peer@x", i);
        m.textContent = text + std::to_string(i);
        db.add(m);
      }
    });
  }
}

TEST_F(PageCache, AConnectionWritingToASmallStoreKeepsLittleOfWhatItWrote) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  writeTexts(*db, 0, 2000);
  const std::int64_t at2000 = sqlite3_memory_used();
  writeTexts(*db, 2000, 20000);
  const std::int64_t at20000 = sqlite3_memory_used();
  const auto fileBytes = static_cast<std::int64_t>(fs::file_size(dbFile()) + fs::file_size(dbFile().string() + "-wal"));
  // The texts made a store of several MiB, every page of it written through this connection.
  ASSERT_GT(fileBytes, 6 << 20);
  EXPECT_LT(at20000 - at2000, 3 << 20) << "SQLite's heap grew from " << at2000 << " to " << at20000
                                       << " bytes over a store of " << fileBytes << " bytes";
}

}  // namespace
}  // namespace qordbtest
