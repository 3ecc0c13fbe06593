// The note operations of one vault: locating and reading a note, creating,
// replacing and appending. Values, not tool results: the tool handlers
// (tool_service) shape them. The walk, search and vault context have files
// of their own (note_walk, search, vault_context).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include "server/server_state.h"
#include "vault_core/paths/path_syntax.h"
#include "vault_core/platform/fs.h"
#include "vault_core/vault/file.h"

namespace server {

// --- Reading ----------------------------------------------------------------

// NOLINTNEXTLINE(bugprone-exception-escape): clang-tidy 14 misreads the JSON value's noexcept move
struct NoteRecord {
  std::string path;  // relative to the vault, "/" separators
  Json frontmatter;
  std::string content;  // the body, trimmed
  double mtime_ms = 0;
};

struct LocatedNote {
  std::string root;            // the canonical vault folder
  std::string canonical_path;  // the note's
  std::string relative;        // portable text
};

using vault::file_failure_message;

// The content just read when it is UTF-8 text; else the error
// Failure::invalid_utf8 ("stream did not contain valid UTF-8").
[[nodiscard]] platform::Result<platform::FileContent> as_text(platform::Result<platform::FileContent> content);

// Reads the open file whole (platform read()) and checks that it is UTF-8 text.
[[nodiscard]] platform::Result<platform::FileContent> read_text(platform::File& file);

// Milliseconds since the epoch with the sub-millisecond fraction kept; 0
// before the epoch.
double mtime_ms(const platform::FileInfo& info);

// The canonical path of the vault folder, or the "resolve vault" failure, or
// "Vault is not an accessible directory: {vault}".
[[nodiscard]] Expected<std::string> resolve_vault_root(const std::string& vault);

// An absolute note path unchanged; any other joined to `root` by the
// platform's join rule (paths::join_path: on Windows a rooted "\x.md" keeps
// only the drive of `root`, a drive-relative "D:x.md" replaces it) and
// lexically normalised, which must stay strictly inside `root`, else "Note
// path must stay inside the active vault". The syntax is the native one but
// for tests.
[[nodiscard]] Expected<std::string> note_candidate(const std::string& root, const std::string& note_path,
                                                   paths::PathSyntax syntax = paths::kNativeSyntax);

// The portable text of `path` below `root`; "Note path must stay inside the
// active vault" when it is not strictly below.
[[nodiscard]] Expected<std::string> vault_relative_text(const std::string& root, const std::string& path);

// The note's canonical path and vault-relative text; a link that leads out of
// the vault is refused.
[[nodiscard]] Expected<LocatedNote> locate_note(const std::string& vault, const std::string& note_path);

// Opens the note, checks that what was opened lies inside the vault (its
// final name, not the path: a name swapped for a link meanwhile is caught),
// and reads and parses it. The modification time belongs to the bytes read.
// Errors: the vault's, "Note path must stay inside the active vault", "File
// does not exist: {path}", and the "resolve note", "read note" (also for a
// FIFO or device) and "stat note" failures.
[[nodiscard]] Expected<NoteRecord> read_note(const std::string& vault, const std::string& note_path);

// --- Writing ----------------------------------------------------------------

struct WriteRecord {
  std::string path;           // relative to the vault, "/" separators
  std::string absolute_path;  // display form
  double mtime_ms = 0;        // after the write (update and append only)
};

// Creates the note (folders as needed) with `_id` and `_date` stamped into
// `text`; never overwrites. Each folder on the way is opened and checked to
// lie inside the vault before anything is created in it, and the note is
// created relative to its open folder.
[[nodiscard]] Expected<WriteRecord> create_note_in_vault(const std::string& vault, const std::string& note_path,
                                           const std::string& text);

// Replaces the note's content through its open, checked folder; with
// `expected_mtime`, refuses when the note's mtimeMs differs from it by more
// than 100.
[[nodiscard]] Expected<WriteRecord> update_note_in_vault(const std::string& vault, const std::string& note_path,
                                           const std::string& content, std::optional<double> expected_mtime);

// Appends `text` after the note's last byte, through its open, checked
// folder; a write that fails part way leaves the note as it was (cut back to
// its earlier length).
[[nodiscard]] Expected<WriteRecord> append_to_note_in_vault(const std::string& vault, const std::string& note_path,
                                              const std::string& text);

}  // namespace server
