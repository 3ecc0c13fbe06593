// The note walk: listing, opening relative to each open folder, and reading
// ahead. Every file access goes through platform::fs().
#include "server/note_walk.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "vault_core/paths/path_syntax.h"
#include "vault_core/unicode/unicode.h"
#include "vault_core/vault/file.h"

namespace server {

using vault::file_failure_message;

NoteWalker::NoteWalker(std::string folder) : root_(std::move(folder)) {}

namespace {

// Out of descriptors, for the process or the system. While reading ahead the
// notes ahead hold descriptors that the walk would otherwise have free.
bool out_of_descriptors(const std::error_code& e) {
  return e == std::errc::too_many_files_open || e == std::errc::too_many_files_open_in_system;
}

}  // namespace

Expected<bool> NoteWalker::enter(const std::string& name, std::string path, bool ahead) {
  // Opened relative to its parent and never through a link, so a folder
  // swapped for a link meanwhile fails instead of leading the walk out.
  auto dir = platform::fs().open_dir_at(stack_.back().dir, name, platform::DirUse::list);
  if (!dir && ahead && out_of_descriptors(dir.error())) {
    // Entered when the walk gets here, with the descriptors of the notes
    // ahead given back.
    folder_to_enter_ = Listed{std::move(path), name};
    return false;
  }
  if (!dir) {
    stack_.clear();
    return std::unexpected(file_failure_message("read directory", path, dir.error()));
  }
  stack_.push_back(Level{std::move(path), std::move(*dir)});
  return true;
}

Expected<bool> NoteWalker::list(Listed& into, bool ahead) {
  if (!started_) {
    started_ = true;
    auto dir = platform::fs().open_dir(root_, platform::DirUse::list);
    if (!dir) return std::unexpected(file_failure_message("read directory", root_, dir.error()));
    auto name = platform::fs().final_name(*dir);
    if (!name) return std::unexpected(file_failure_message("read directory", root_, name.error()));
    canonical_root_ = std::move(*name);
    stack_.push_back(Level{root_, std::move(*dir)});
  }
  while (!stack_.empty()) {
    if (folder_to_enter_) {
      Listed folder = std::move(*folder_to_enter_);
      folder_to_enter_.reset();
      auto entered = enter(folder.name, std::move(folder.path), ahead);
      if (!entered) return std::unexpected(entered.error());
      if (!*entered) return false;
      continue;
    }
    Level& level = stack_.back();
    auto entry = platform::fs().next_entry(level.dir);
    if (!entry) {
      stack_.clear();
      // Part of the contract: agents see this text and tests pin it.
      return std::unexpected("Failed to read directory entry: " + entry.error().message());
    }
    if (!*entry) {
      stack_.pop_back();
      continue;
    }
    platform::DirEntry& e = **entry;
    if (e.name.starts_with('.')) continue;
    if (e.type == platform::FileType::directory) {
      auto entered = enter(e.name, paths::join_path(level.path, e.name), ahead);
      if (!entered) return std::unexpected(entered.error());
      if (!*entered) return false;
      continue;
    }
    if (!e.name.ends_with(".md")) continue;
    into.path = paths::join_path(level.path, e.name);
    into.name = std::move(e.name);
    into.type = e.type;
    into.opened.reset();
    into.content.reset();
    into.taken = false;
    return true;
  }
  return false;
}

Expected<std::optional<std::string>> NoteWalker::next() {
  if (!ahead_.empty()) {
    current_ = std::move(ahead_.front());
    ahead_.pop_front();
    return std::optional(std::move(current_.path));
  }
  if (failure_ahead_) {
    std::string failure = std::move(*failure_ahead_);
    failure_ahead_.reset();
    return std::unexpected(std::move(failure));
  }
  auto listed = list(current_, false);
  if (!listed) return std::unexpected(listed.error());
  if (!*listed) return std::optional<std::string>();
  return std::optional(std::move(current_.path));
}

platform::Result<std::optional<platform::File>> NoteWalker::open_listed(const Listed& note) {
  if (stack_.empty()) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  platform::Dir& folder = stack_.back().dir;
  if (note.type != platform::FileType::symlink) {
    // Inside by what it is (see the class comment): no name to look up.
    auto file = platform::fs().open_at(folder, note.name, platform::OpenMode::read, platform::Links::refuse);
    if (file) return std::optional(std::move(*file));
    // A link put in its place since it was listed is judged as a link.
    if (!platform::is_link_refused(file.error())) return std::unexpected(file.error());
  }
  return platform::fs().open_link_target_at(
      folder, note.name, [this](const std::string& target) { return paths::strictly_inside(canonical_root_, target); });
}

platform::Result<std::optional<platform::File>> NoteWalker::open_current() {
  if (current_.taken) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  current_.taken = true;
  if (current_.opened) return std::move(*current_.opened);
  return open_listed(current_);
}

void NoteWalker::read_ahead(std::size_t limit, std::uint64_t bytes) {
  // A note ahead is read at once when it is in memory: the read the walk
  // needs anyway, which also tells that no fetch is needed. Only notes that
  // fit in kKeptBytes are kept so, bounding what the notes ahead hold.
  constexpr std::size_t kKeptBytes = std::size_t{64} * 1024;
  const std::size_t kept = std::min(limit, kKeptBytes + 1);
  // A note left to be opened when the walk reaches it must stay the last one
  // listed (its folder the top level), and so must a folder left to be
  // entered; a listing failure ends the listing.
  while (ahead_.size() < kReadAheadNotes && !failure_ahead_ && !folder_to_enter_ &&
         (ahead_.empty() || ahead_.back().opened)) {
    Listed note;
    auto listed = list(note, true);
    if (!listed) {
      failure_ahead_ = std::move(listed.error());
      return;
    }
    if (!*listed) return;
    auto opened = open_listed(note);
    // Out of descriptors: the notes ahead hold them, so this one is opened
    // when the walk reaches it, as it would have been without them.
    if (opened || !out_of_descriptors(opened.error())) {
      if (opened && *opened && probing_) {
        auto cached = platform::fs().read_cached(**opened, kept);
        if (cached && *cached && (kept == limit || (*cached)->bytes.size() < kept)) {
          note.content = std::move(**cached);
        } else if (!cached && cached.error() != std::errc::operation_not_supported) {
          note.content = std::unexpected(cached.error());
        } else if (!cached || !*cached) {
          platform::fs().prefetch(**opened, bytes);
        }
      }
      note.opened = std::move(opened);
    }
    ahead_.push_back(std::move(note));
  }
}

platform::Result<platform::FileContent> NoteWalker::read(platform::File& file, std::size_t limit) {
  // How much of a note ahead is worth fetching: the kernel's own read-ahead
  // takes over for the rest of a large one.
  constexpr std::uint64_t kPrefetchBytes = std::uint64_t{256} * 1024;
  // Notes in a row found in memory after which the walk stops reading ahead.
  constexpr std::size_t kInMemoryRun = 2 * kReadAheadNotes;
  if (!probing_) return platform::fs().read(file, limit);
  const std::uint64_t prefetch = std::min<std::uint64_t>(limit, kPrefetchBytes);
  if (reading_ahead_) read_ahead(limit, prefetch);
  if (current_.content) {
    // Read ahead, from memory.
    auto content = std::move(*current_.content);
    current_.content.reset();
    if (reading_ahead_ && content && ++in_memory_run_ >= kInMemoryRun) reading_ahead_ = false;
    return content;
  }
  auto cached = platform::fs().read_cached(file, limit);
  if (cached && *cached) {
    if (reading_ahead_ && ++in_memory_run_ >= kInMemoryRun) reading_ahead_ = false;
    return std::move(**cached);
  }
  if (cached) {
    // The note is being fetched: the notes after it are fetched meanwhile.
    in_memory_run_ = 0;
    if (!reading_ahead_) {
      reading_ahead_ = true;
      read_ahead(limit, prefetch);
    }
  } else if (cached.error() == std::errc::operation_not_supported) {
    probing_ = false;
    reading_ahead_ = false;
  } else {
    return std::unexpected(cached.error());
  }
  return platform::fs().read(file, limit);
}

Expected<void> finish_walk(NoteWalker& walker) {
  while (true) {
    auto next = walker.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
  }
}

std::string relative_to_vault(const std::string& vault, const std::string& note) {
  if (auto rest = paths::relative_remainder(vault, note)) return *rest;
  return paths::portable_text(note);
}

std::string name_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return unicode::lossy_utf8(name);
}

std::string file_stem(std::string_view path) {
  return name_stem(paths::final_component(path).value_or(std::string_view()));
}

}  // namespace server
