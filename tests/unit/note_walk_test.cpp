// The walk's failures as search and vault context report them: which of a
// note's failure and a listing failure wins, and the failures of entries,
// folders and the vault folder itself.
#include "server/note_walk.h"

#include <gtest/gtest.h>

#include <string>

#include "server/search.h"
#include "server/vault_context.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/temp_dir.h"
#include "vault_core/platform/fs.h"

namespace server {

namespace {

using Op = FaultyFs::Op;

std::error_code err(int e) { return {e, std::generic_category()}; }

// The platform's text of a folder that is a file.
#ifdef _WIN32
const std::string kNotAFolder = platform::system_error(267).message();  // ERROR_DIRECTORY
#else
const std::string kNotAFolder = "Not a directory";
#endif

// Folders are listed in name order, so that the tests know the walk order.
class WalkFailures : public ::testing::Test {
 protected:
  WalkFailures() { faulty.sorted_listing = true; }
  TempDir dir;
  FaultyFs faulty;
  platform::ScopedFileSystem scoped{faulty};
  std::string vault = dir.mkdir("v");
};

TEST_F(WalkFailures, AListingFailureAnywhereWinsOverAnEarlierUnreadableNote) {
  dir.write("v/a.md", "\xff not text");
  dir.write("v/z/deep.md", "x");
  faulty.fail(Op::open_dir_at, dir.path("v/z"), err(EACCES));
  const std::string listing = "Failed to read directory " + dir.path("v/z") + ": Permission denied";
  EXPECT_EQ(search_vault(vault, "", 10, {}).error(), listing);
  faulty.hook = fail_at({Op::read}, {canonical(dir.path("v/a.md"))}, EIO);
  EXPECT_EQ(vault_context(vault).error(), listing);
  // Even when the limit is reached before the walk gets there.
  faulty.hook = nullptr;
  dir.write("v/a.md", "good words");
  EXPECT_EQ(search_vault(vault, "good", 1, {}).error(), listing);
  EXPECT_EQ(search_vault(vault, "", 0, {}).error(), listing);
}

TEST_F(WalkFailures, TheNoteFailureStandsWhenTheRestOfTheWalkIsClean) {
  dir.write("v/a.md", "\xff not text");
  dir.write("v/z/deep.md", "x");
  EXPECT_EQ(search_vault(vault, "", 10, {}).error(),
            "Failed to read note " + dir.path("v/a.md") + ": stream did not contain valid UTF-8");
  // The walk stops reading at the limit: a later unreadable note does not matter.
  dir.write("v/0.md", "first");
  EXPECT_EQ(search_vault(vault, "", 1, {}).value().size(), 1u);
  faulty.fail(Op::read, dir.path("v/z/deep.md"), err(EIO));
  EXPECT_EQ(vault_context(vault).error(), "Failed to read note " + dir.path("v/z/deep.md") + ": Input/output error");
}

TEST_F(WalkFailures, EntryAndFolderFailures) {
  dir.write("v/z/deep.md", "x");
  faulty.hook = fail_at({Op::next_entry}, {canonical(dir.path("v/z"))}, EIO);
  EXPECT_EQ(search_vault(vault, "", 10, {}).error(), "Failed to read directory entry: Input/output error");
  EXPECT_EQ(vault_context(vault).error(), "Failed to read directory entry: Input/output error");
  faulty.hook = nullptr;
  EXPECT_EQ(search_vault(dir.path("missing"), "", 10, {}).error(), "File does not exist: " + dir.path("missing"));
  const std::string file = dir.write("file.md", "x");
  EXPECT_EQ(vault_context(file).error(), "Failed to read directory " + file + ": " + kNotAFolder);
}

TEST_F(WalkFailures, ALargeNoteThatIsNotTextFailsOnlyWhenItsTitleIsRederived) {
  // Valid UTF-8 in its first 65,536 bytes, an ill-formed byte after them.
  dir.write("v/big.md", std::string(70000, 'a') + "\xff");
  EXPECT_EQ(vault_context(vault).error(),
            "Failed to read note " + dir.path("v/big.md") + ": stream did not contain valid UTF-8");
  // With a heading in the first part there is nothing to re-derive.
  dir.write("v/big.md", "# Big\n" + std::string(70000, 'a') + "\xff");
  EXPECT_EQ(vault_context(vault).value()["recentNotes"][0]["title"], "Big");
}

}  // namespace

}  // namespace server
