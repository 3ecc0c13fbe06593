// The pure pieces of the note operations (modification times, file failure
// messages) and the failures of locating, reading and writing a note that
// only a faulty file system can provoke.
#include "server/vault_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "tests/support/faulty_fs.h"
#include "tests/support/temp_dir.h"
#include "vault_core/platform/fs.h"

namespace server {

namespace {

using Op = FaultyFs::Op;

std::error_code err(int e) { return {e, std::generic_category()}; }

TEST(MtimeMs, MillisecondsWithTheFractionKept) {
  auto at = [](std::int64_t sec, std::uint32_t nsec) {
    platform::FileInfo info;
    info.mtime_sec = sec;
    info.mtime_nsec = nsec;
    return mtime_ms(info);
  };
  EXPECT_EQ(at(1700000000, 500000), 1700000000000.5);
  EXPECT_EQ(at(1700000000, 0), 1700000000000.0);
  EXPECT_EQ(at(1, 123456789), 1000 + 123456789 / 1e6);
  EXPECT_EQ(at(0, 0), 0.0);
  // Before the epoch: 0.
  EXPECT_EQ(at(-1, 999999999), 0.0);
  EXPECT_EQ(at(std::numeric_limits<std::int64_t>::min(), 0), 0.0);
  // Seconds whose milliseconds do not fit in 64 bits are still counted exactly.
  EXPECT_EQ(at(std::numeric_limits<std::int64_t>::max(), 0), 9223372036854775807000.0);
}

TEST(FileFailureMessage, NotFoundAndExistsHaveTheirOwnWords) {
  struct Case {
    std::error_code error;
    std::string message;
  };
  const Case cases[] = {
      {err(ENOENT), "File does not exist: /v/a.md"},
      {err(EEXIST), "File already exists: /v/a.md"},
      {err(EACCES), "Failed to read note /v/a.md: Permission denied"},
      {err(ENOTDIR), "Failed to read note /v/a.md: Not a directory"},
      {make_error_code(platform::Failure::invalid_utf8),
       "Failed to read note /v/a.md: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_failure_message("read note", "/v/a.md", c.error), c.message);
  EXPECT_EQ(file_failure_message("append to note", "/v/a.md", err(ENOSPC)),
            "Failed to append to note /v/a.md: No space left on device");
}

// Relative note paths are joined to the canonical vault folder by the
// platform's join rule, so that every tool reads the same text as the same
// file: on Windows a rooted path keeps only the drive and a drive-relative
// one replaces the vault folder, and either is refused unless it lands
// inside the vault.
TEST(NoteCandidate, JoinedByThePlatformRuleAndKeptInsideTheVault) {
  using paths::PathSyntax;
  constexpr PathSyntax W = PathSyntax::windows;
  constexpr PathSyntax P = PathSyntax::posix;
  const std::string vault = "\\\\?\\Z:\\work\\V";
  struct Case {
    PathSyntax syntax;
    std::string root, note_path;
    std::optional<std::string> candidate;  // nothing: refused
  };
  const Case cases[] = {
      {W, vault, "note.md", vault + "\\note.md"},
      {W, vault, "a/b.md", vault + "\\a\\b.md"},
      {W, vault, "a\\..\\b.md", vault + "\\b.md"},
      {W, vault, "\\work\\V\\note.md", vault + "\\note.md"},  // rooted, and inside all the same
      {W, vault, "/work/V/a/b.md", vault + "\\a\\b.md"},
      {W, "\\\\?\\Z:\\", "\\note.md", "\\\\?\\Z:\\note.md"},   // a vault that is the drive's root folder
      {W, vault, "Z:\\elsewhere\\n.md", "Z:\\elsewhere\\n.md"},  // absolute: left to the later checks
      {W, vault, "\\note.md", std::nullopt},
      {W, vault, "/note.md", std::nullopt},
      {W, vault, "\\work\\note.md", std::nullopt},
      {W, vault, "Z:note.md", std::nullopt},
      {W, vault, "z:note.md", std::nullopt},
      {W, vault, "C:note.md", std::nullopt},
      {W, "\\\\?\\UNC\\srv\\share\\V", "\\note.md", std::nullopt},
      {W, vault, "..\\V2\\note.md", std::nullopt},
      {W, vault, ".", std::nullopt},
      {P, "/work/V", "note.md", "/work/V/note.md"},
      {P, "/work/V", "Z:note.md", "/work/V/Z:note.md"},
      {P, "/work/V", "\\note.md", "/work/V/\\note.md"},
      {P, "/work/V", "/etc/passwd", "/etc/passwd"},
      {P, "/work/V", "a/../../x.md", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = note_candidate(c.root, c.note_path, c.syntax);
    const std::string answer = got ? *got : "refused: " + got.error();
    EXPECT_EQ(answer, c.candidate ? *c.candidate : "refused: Note path must stay inside the active vault")
        << c.root << " + " << c.note_path;
  }
}

// The platform's text of a name it refuses.
#ifdef _WIN32
const std::string kInvalidName = platform::system_error(123).message();  // ERROR_INVALID_NAME
#else
const std::string kInvalidName = "Invalid argument";
#endif

class OperationFailures : public ::testing::Test {
 protected:
  TempDir dir;
  FaultyFs faulty;
  platform::ScopedFileSystem scoped{faulty};
  std::string vault = dir.mkdir("v");
  std::string note = dir.write("v/n.md", "text");
  // The note as the operations name it once they have resolved it.
  std::string resolved = canonical(note);
};

TEST_F(OperationFailures, Reading) {
  // The vault folder can be neither opened nor resolved.
  faulty.hook = fail_at({Op::open_dir, Op::canonicalize}, {vault}, EACCES);
  EXPECT_EQ(read_note(vault, "n.md").error(), "Failed to resolve vault " + vault + ": Permission denied");
  // It resolves, but its metadata cannot be read.
  faulty.hook = fail_at({Op::open_dir, Op::metadata}, {vault, canonical(vault)}, EIO);
  EXPECT_EQ(read_note(vault, "n.md").error(), "Vault is not an accessible directory: " + vault);
  faulty.hook = nullptr;
  EXPECT_EQ(read_note(note, "x.md").error(), "Vault is not an accessible directory: " + note);
  faulty.hook = fail_at({Op::read_metadata}, {resolved}, EIO);
  EXPECT_EQ(read_note(vault, "n.md").error(), "Failed to stat note " + resolved + ": Input/output error");
  faulty.hook = fail_at({Op::open_file, Op::canonicalize}, {resolved}, ELOOP);
  EXPECT_EQ(read_note(vault, "n.md").error(), "Failed to resolve note " + resolved + ": " + err(ELOOP).message());
  faulty.hook = fail_at({Op::open_file}, {resolved}, EACCES);
  EXPECT_EQ(read_note(vault, "n.md").error(), "Failed to read note " + resolved + ": Permission denied");
  faulty.hook = fail_at({Op::read}, {resolved}, EIO);
  EXPECT_EQ(read_note(vault, "n.md").error(), "Failed to read note " + resolved + ": Input/output error");
}

TEST_F(OperationFailures, Creating) {
  // The folders as the operation names them: below the resolved vault.
  const std::string a = canonical(dir.path("v/a"));
  const std::string ab = canonical(dir.path("v/a/b"));
  faulty.hook = fail_at({Op::create_dir_at}, {ab}, EACCES);
  EXPECT_EQ(create_note_in_vault(vault, "a/b/c.md", "x").error(), "Failed to create folder " + ab + ": Permission denied");
  // A folder made but gone again before it could be opened.
  faulty.hook = fail_at({Op::open_dir_at}, {ab}, ENOENT);
  EXPECT_EQ(create_note_in_vault(vault, "a/b/c.md", "x").error(), "File does not exist: " + ab);
  // Nothing is created when the nearest existing folder cannot be resolved.
  ASSERT_TRUE(std::filesystem::remove(dir.path("v/a/b")));
  ASSERT_TRUE(std::filesystem::remove(dir.path("v/a")));
  faulty.hook = fail_at({Op::open_dir}, {a}, EACCES);
  EXPECT_EQ(create_note_in_vault(vault, "a/b/c.md", "x").error(), "Failed to resolve folder " + a + ": Permission denied");
  EXPECT_FALSE(dir.exists("v/a"));
  // A folder name the platform refuses.
  faulty.hook = nullptr;
  const std::string nul_folder = canonical(dir.path("v/f")) + std::string("\0g", 2);
  EXPECT_EQ(create_note_in_vault(vault, "f" + std::string("\0g/n.md", 7), "x").error(),
            "Failed to resolve folder " + nul_folder + ": " + kInvalidName);
}

TEST_F(OperationFailures, Updating) {
  // The metadata after the save fails: the new content is on disk all the same.
  faulty.hook = [&](Op op, const std::string& path) -> std::optional<std::error_code> {
    return op == Op::metadata_at && path == resolved && faulty.count(Op::rename_at) > 0 ? std::optional(err(EIO))
                                                                                         : std::nullopt;
  };
  EXPECT_EQ(update_note_in_vault(vault, "n.md", "new", std::nullopt).error(),
            "Failed to stat note " + resolved + ": Input/output error");
  EXPECT_EQ(dir.read("v/n.md"), "new");
  faulty.hook = fail_at({Op::metadata_at}, {resolved}, EIO);
  EXPECT_EQ(update_note_in_vault(vault, "n.md", "newer", 0.0).error(),
            "Failed to stat note " + resolved + ": Input/output error");
  EXPECT_EQ(dir.read("v/n.md"), "new");
}

TEST_F(OperationFailures, Appending) {
  faulty.hook = fail_at({Op::open_at}, {resolved}, EACCES);
  EXPECT_EQ(append_to_note_in_vault(vault, "n.md", "more").error(),
            "Failed to append to note " + resolved + ": Permission denied");
  faulty.hook = fail_at({Op::write}, {resolved}, ENOSPC);
  EXPECT_EQ(append_to_note_in_vault(vault, "n.md", "more").error(),
            "Failed to append to note " + resolved + ": No space left on device");
  faulty.hook = fail_at({Op::metadata_at}, {resolved}, EIO);
  EXPECT_EQ(append_to_note_in_vault(vault, "n.md", "more").error(),
            "Failed to stat note " + resolved + ": Input/output error");
  EXPECT_EQ(dir.read("v/n.md"), "textmore");
}

TEST(CreateNote, MakesEveryMissingFolderLevel) {
  TempDir dir;
  const std::string vault = dir.mkdir("v");
  const auto record = create_note_in_vault(vault, "a/b/c/n.md", "---\ntitle: N\n---\nthe body\n");
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->path, "a/b/c/n.md");
  const std::string text = dir.read("v/a/b/c/n.md");
  EXPECT_TRUE(text.starts_with("---\ntitle: N\n_id: ")) << text;
  EXPECT_TRUE(text.ends_with("\n---\nthe body\n")) << text;
}

// A note replaced by another program right after its bytes were read: the
// modification time returned is that of the bytes returned. The new file's
// time would let an update guarded by it overwrite content never read.
TEST(ReadNote, TheModificationTimeBelongsToTheBytesRead) {
  TempDir dir;
  const std::string vault = dir.mkdir("v");
  const std::string note = dir.write("v/n.md", "old");
  set_mtime(note, 1'000'000'000);
  struct ReplacedAfterRead : FaultyFs {
    std::function<void()> after_read;
    platform::Result<platform::FileContent> read(platform::File& file, std::size_t limit) override {
      auto content = FaultyFs::read(file, limit);
      after_read();
      return content;
    }
  } replacing;
  // The note read is moved aside (Windows replaces no file that is open) and
  // a new one takes its name.
  replacing.after_read = [&] {
    const std::string fresh = dir.write("v/fresh.md", "new");  // modified now
    std::filesystem::rename(note, dir.path("v/old.md"));
    std::filesystem::rename(fresh, note);
  };
  platform::ScopedFileSystem scope(replacing);
  const auto record = read_note(vault, "n.md");
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->content, "old");
  EXPECT_EQ(record->mtime_ms, 1e12);
}

}  // namespace

}  // namespace server
