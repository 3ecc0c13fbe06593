// The walk of a vault's notes that search and vault context share: listing
// in the order the OS gives, opening each note checked to lie inside the
// vault, and reading ahead while the device fetches a cold vault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "server/server_state.h"
#include "vault_core/platform/fs.h"

namespace server {

// The depth-first walk of a vault's notes in the order the OS lists entries:
// names starting with "." are skipped, real folders are entered (links to
// folders are not; every folder is opened relative to its parent, never
// through a link), and other entries ending in ".md" are notes.
//
// A note is opened relative to its open folder without following a link,
// and is then inside the vault by what it is: every folder on its way was
// opened relative to the one above it, from the vault folder down, never
// through a link, so no name of it is looked up. A folder that another
// program moves out of the vault while the walk holds it open still lists
// what was inside it a moment before; nothing outside becomes readable that
// was not inside. Only a link needs more: what it leads to is named first
// and must lie strictly inside the vault folder (named once per walk), and
// is opened only then; nothing outside is ever opened.
//
// Reading through the walker overlaps the reads of a cold vault on this one
// thread: when a note's bytes are not in memory, the walker first lists and
// opens the notes after it (at most kReadAheadNotes, each opened as
// open_current opens it), reads those already in memory and asks the
// platform to fetch the others, so that the device works on all of them
// while the walk waits for one. It reads ahead until a run of notes was
// found in memory; a cached vault costs nothing more. What the walk returns is the same either way: a note opened ahead
// reports its failure to open only when the walk reaches it, a listing
// failure met ahead ends the walk only when the walk reaches it, and notes
// opened ahead that are never read are closed with the walker.
class NoteWalker {
 public:
  static constexpr std::size_t kReadAheadNotes = 32;

  explicit NoteWalker(std::string folder);

  // The next note's path (the folder text joined with the names on the way),
  // nothing at the end, or the listing failure, which ends the walk.
  [[nodiscard]] Expected<std::optional<std::string>> next();

  // The name in its folder of the note that next() gave last: the last
  // component of its path.
  const std::string& name() const { return current_.name; }

  // Opens the note that next() gave last for reading (a link only when it
  // leads strictly inside the vault folder): nothing when it leads elsewhere
  // (such a note counts as not listed), else the open file, or the error of
  // opening it. Call it once per note; a second call, or a
  // call before next(), fails with a bad-file-descriptor error.
  [[nodiscard]] platform::Result<std::optional<platform::File>> open_current();

  // Reads the file that open_current() gave as platform read() does (its
  // first `limit` bytes); when they are not in memory, first reads ahead.
  [[nodiscard]] platform::Result<platform::FileContent> read(platform::File& file, std::size_t limit = SIZE_MAX);

 private:
  struct Level {
    std::string path;
    platform::Dir dir;
  };
  // A note as listed, and how opening it went. Not opened yet only while it
  // is the last note listed, so that its folder is still the top level.
  struct Listed {
    std::string path;  // handed to the caller by next()
    std::string name;
    platform::FileType type = platform::FileType::regular;  // as listed
    std::optional<platform::Result<std::optional<platform::File>>> opened = std::nullopt;
    // What reading ahead read of it, when every byte was in memory.
    std::optional<platform::Result<platform::FileContent>> content = std::nullopt;
    bool taken = false;  // open_current() has given it
  };

  // Lists the next note into `into`: true, or false at the end, or the
  // listing failure (which empties the stack, so that the walk ends there).
  // Reading `ahead`, a folder that cannot be opened for want of descriptors
  // is left to be entered later, and the listing gives false until then.
  Expected<bool> list(Listed& into, bool ahead);
  // Opens the folder entry `name` of the top level at `path` and makes it
  // the top level: true; false when it is left to be entered later.
  Expected<bool> enter(const std::string& name, std::string path, bool ahead);
  // Opens the listed note of the top level as open_current does.
  platform::Result<std::optional<platform::File>> open_listed(const Listed& note);
  // Lists and opens notes after the current one until kReadAheadNotes wait
  // in `ahead_`: reads the first `limit` bytes of each that is in memory and
  // small, and asks for the first `bytes` of the others to be fetched.
  void read_ahead(std::size_t limit, std::uint64_t bytes);

  std::string root_;
  std::string canonical_root_;
  std::vector<Level> stack_;
  bool started_ = false;
  Listed current_;
  std::deque<Listed> ahead_;
  std::optional<std::string> failure_ahead_;  // the listing failure after the notes in ahead_
  std::optional<Listed> folder_to_enter_;     // a folder that reading ahead left to be entered
  bool probing_ = true;                       // false once the platform cannot tell what is in memory
  bool reading_ahead_ = false;
  std::size_t in_memory_run_ = 0;  // notes in a row found in memory while reading ahead
};

// Runs the walk to its end without reading notes: nothing, or the listing
// failure met on the way.
//
// A walk that stops early (a note failed to read, or the caller has all it
// wants) still lists the rest of the vault, so that its answer never depends
// on where it stopped: a listing failure anywhere in the vault is reported
// as it would be had the whole list been made first, ahead of an earlier
// note's failure and even after the limit of a search was reached. Callers
// report what this returns before their own failure.
[[nodiscard]] Expected<void> finish_walk(NoteWalker& walker);

// The walked note path `note` relative to the vault text `vault`, as portable
// text ("a/b.md"); the whole path as portable text when it does not start
// with the vault.
std::string relative_to_vault(const std::string& vault, const std::string& note);

// The file name `name` without its final extension, as text; a name whose
// only dot is its first character stays whole.
std::string name_stem(std::string_view name);

// The stem (name_stem) of the last component of `path`.
std::string file_stem(std::string_view path);

}  // namespace server
