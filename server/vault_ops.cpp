// Note operations: every file access goes through platform::fs(), every path
// rule through path_syntax, every message through file_failure_message.
#include "server/vault_ops.h"

#include <cmath>
#include <limits>

#include "server/json_text.h"
#include "vault_core/frontmatter/frontmatter_json.h"
#include "vault_core/paths/path_syntax.h"
#include "vault_core/unicode/unicode.h"
#include "vault_core/vault/file.h"

namespace server {

namespace {

// Part of the contract: agents and tests match this text.
constexpr const char* kStayInside = "Note path must stay inside the active vault";
constexpr double kMtimeToleranceMs = 100;

// True when the canonical `path` is `root` itself or lies below it.
bool at_or_below(const std::string& root, const std::string& path) {
  const auto rest = paths::relative_remainder(root, path);
  if (!rest) return false;
  return !(*rest == ".." || rest->starts_with("../"));
}

}  // namespace

// --- Reading ----------------------------------------------------------------

platform::Result<platform::FileContent> as_text(platform::Result<platform::FileContent> content) {
  if (content && !unicode::is_valid_utf8(content->bytes)) {
    return std::unexpected(make_error_code(platform::Failure::invalid_utf8));
  }
  return content;
}

platform::Result<platform::FileContent> read_text(platform::File& file) { return as_text(platform::fs().read(file)); }

double mtime_ms(const platform::FileInfo& info) {
  if (info.mtime_sec < 0) return 0;
  // Whole milliseconds in integers, exact; a time so far ahead that they do
  // not fit in 64 bits is beyond a double's exactness anyway.
  constexpr std::int64_t kMaxExactSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
  const double whole = info.mtime_sec <= kMaxExactSeconds ? static_cast<double>(info.mtime_sec * 1000)
                                                          : static_cast<double>(info.mtime_sec) * 1000.0;
  return whole + static_cast<double>(info.mtime_nsec) / 1'000'000.0;
}

Expected<std::string> resolve_vault_root(const std::string& vault) {
  // The usual case in one step; a failure is taken apart below for its message.
  if (auto folder = platform::fs().open_dir(vault, platform::DirUse::reach)) {
    auto name = platform::fs().final_name(*folder);
    if (!name) return std::unexpected(file_failure_message("resolve vault", vault, name.error()));
    return std::move(*name);
  }
  auto canonical = platform::fs().canonicalize(vault);
  if (!canonical) return std::unexpected(file_failure_message("resolve vault", vault, canonical.error()));
  auto info = platform::fs().metadata(*canonical);
  if (!info || info->type != platform::FileType::directory) {
    return std::unexpected("Vault is not an accessible directory: " + vault);
  }
  return *canonical;
}

Expected<std::string> note_candidate(const std::string& root, const std::string& note_path, paths::PathSyntax syntax) {
  if (paths::is_absolute_path(note_path, syntax)) return note_path;
  const std::string candidate = paths::lexical_normalize(paths::join_path(root, note_path, syntax), syntax);
  if (!paths::strictly_inside(paths::lexical_normalize(root, syntax), candidate, syntax)) {
    return std::unexpected(kStayInside);
  }
  return candidate;
}

Expected<std::string> vault_relative_text(const std::string& root, const std::string& path) {
  auto rest = paths::relative_remainder(root, path);
  if (!rest || rest->empty() || *rest == ".." || rest->starts_with("../")) return std::unexpected(kStayInside);
  return *rest;
}

Expected<LocatedNote> locate_note(const std::string& vault, const std::string& note_path) {
  auto root = resolve_vault_root(vault);
  if (!root) return std::unexpected(root.error());
  auto candidate = note_candidate(*root, note_path);
  if (!candidate) return std::unexpected(candidate.error());
  auto canonical = platform::fs().canonicalize(*candidate);
  if (!canonical) return std::unexpected(file_failure_message("resolve note", *candidate, canonical.error()));
  auto relative = vault_relative_text(*root, *canonical);
  if (!relative) return std::unexpected(relative.error());
  return LocatedNote{std::move(*root), std::move(*canonical), std::move(*relative)};
}

namespace {

// The message for a note that could not be opened for reading, as the steps
// of locating and reading it tell: not found, a failure to resolve its name,
// a name outside the vault, or the read failure under its canonical path.
std::string open_failure_message(const std::string& root, const std::string& candidate, const std::error_code& error) {
  if (platform::is_not_found(error)) return file_failure_message("resolve note", candidate, error);
  auto canonical = platform::fs().canonicalize(candidate);
  if (!canonical) return file_failure_message("resolve note", candidate, canonical.error());
  if (auto relative = vault_relative_text(root, *canonical); !relative) return relative.error();
  return file_failure_message("read note", *canonical, error);
}

}  // namespace

Expected<NoteRecord> read_note(const std::string& vault, const std::string& note_path) {
  auto root = resolve_vault_root(vault);
  if (!root) return std::unexpected(root.error());
  auto candidate = note_candidate(*root, note_path);
  if (!candidate) return std::unexpected(candidate.error());
  // The check is made on the file that was opened, so a name swapped for a
  // link in the meantime cannot lead the read out of the vault.
  auto file = platform::fs().open_file(*candidate, platform::OpenMode::read);
  if (!file) return std::unexpected(open_failure_message(*root, *candidate, file.error()));
  auto canonical = platform::fs().final_name(*file);
  if (!canonical) return std::unexpected(file_failure_message("resolve note", *candidate, canonical.error()));
  auto relative = vault_relative_text(*root, *canonical);
  if (!relative) return std::unexpected(relative.error());
  auto content = read_text(*file);
  if (!content) return std::unexpected(file_failure_message("read note", *canonical, content.error()));
  // The metadata comes from the file that was read, taken before its bytes.
  if (!content->info) return std::unexpected(file_failure_message("stat note", *canonical, content->info.error()));
  frontmatter::ParsedNote parsed = frontmatter::parse_note_text(content->bytes);
  NoteRecord record;
  record.path = std::move(*relative);
  record.frontmatter = std::move(parsed.frontmatter);
  record.content = std::string(unicode::trim(parsed.body));
  record.mtime_ms = mtime_ms(*content->info);
  return record;
}

// --- Writing ----------------------------------------------------------------

namespace {

// The open folder `folder`, checked by its final name to be the vault folder
// `root` itself or to lie below it. Errors: the final name's failure as
// "resolve folder", "Note path must stay inside the active vault".
Expected<platform::Dir> checked_folder(platform::Dir folder, const std::string& root, const std::string& shown) {
  auto name = platform::fs().final_name(folder);
  if (!name) return std::unexpected(file_failure_message("resolve folder", shown, name.error()));
  if (!at_or_below(root, *name)) return std::unexpected(kStayInside);
  return folder;
}

// The open parent folder of a new note at `parent` (a path text), made with
// its missing ancestors. The nearest existing folder is opened first and
// checked to lie inside the vault before anything is created, so a folder
// link inside the vault that leads out of it is caught; each missing level is
// then created in the open level above it and opened without following a
// link, and the parent is checked again.
Expected<platform::Dir> open_new_note_folder(const std::string& root, const std::string& parent) {
  std::vector<std::string> missing;  // the folders to create, innermost first, taken from the back
  std::string folder = parent;
  std::optional<platform::Dir> open;
  while (!open) {
    auto dir = platform::fs().open_dir(folder, platform::DirUse::reach);
    if (dir) {
      auto checked = checked_folder(std::move(*dir), root, folder);
      if (!checked) return std::unexpected(checked.error());
      open = std::move(*checked);
      break;
    }
    const auto up = paths::parent_path(folder);
    const auto name = paths::final_component(folder);
    if (!platform::is_not_found(dir.error()) || !up || up->empty() || !name) {
      return std::unexpected(file_failure_message("resolve folder", folder, dir.error()));
    }
    missing.emplace_back(*name);
    folder = std::string(*up);
  }
  if (missing.empty()) return std::move(*open);
  while (!missing.empty()) {
    const std::string name = std::move(missing.back());
    missing.pop_back();
    auto made = platform::fs().create_dir_at(*open, name);
    // A folder made here is flushed into its parent, so that the note made
    // in it does not lose its way there in a power cut.
    if (made) made = platform::fs().sync_dir(*open);
    if (!made && !platform::is_already_exists(made.error())) {
      return std::unexpected(file_failure_message("create folder", parent, made.error()));
    }
    auto level = platform::fs().open_dir_at(*open, name, platform::DirUse::reach);
    if (!level) return std::unexpected(file_failure_message("create folder", parent, level.error()));
    open = std::move(*level);
  }
  return checked_folder(std::move(*open), root, parent);
}

// The open folder of a located note, checked to lie inside the vault; a
// folder that cannot be opened gives `fail`'s message.
template <class Fail>
Expected<platform::Dir> open_note_folder(const LocatedNote& note, Fail fail) {
  const auto parent = paths::parent_path(note.canonical_path);
  if (!parent || parent->empty()) return std::unexpected(kStayInside);
  const std::string folder(*parent);
  auto dir = platform::fs().open_dir(folder, platform::DirUse::reach);
  if (!dir) return std::unexpected(fail(dir.error()));
  return checked_folder(std::move(*dir), note.root, folder);
}

}  // namespace

Expected<WriteRecord> create_note_in_vault(const std::string& vault, const std::string& note_path,
                                           const std::string& text) {
  const std::string path(unicode::trim(note_path));
  if (path.empty()) return std::unexpected("Note path is required");
  if (!path.ends_with(".md")) return std::unexpected("New notes must be markdown files ending in .md");
  auto root = resolve_vault_root(vault);
  if (!root) return std::unexpected(root.error());
  auto candidate = note_candidate(*root, path);
  if (!candidate) return std::unexpected(candidate.error());
  auto relative = vault_relative_text(*root, *candidate);
  if (!relative) return std::unexpected(relative.error());
  const auto parent = paths::parent_path(*candidate);
  const auto name = paths::final_component(*candidate);
  if (!parent || parent->empty() || !name) return std::unexpected(kStayInside);

  auto folder = open_new_note_folder(*root, std::string(*parent));
  if (!folder) return std::unexpected(folder.error());
  auto stamped = vault::stamp_new_note(text);
  if (!stamped) return std::unexpected(stamped.error());
  if (auto created = vault::create_new_note_file({*folder, *name, *candidate}, *stamped); !created) {
    return std::unexpected(created.error());
  }
  return WriteRecord{std::move(*relative), paths::display_path(*candidate), 0};
}

Expected<WriteRecord> update_note_in_vault(const std::string& vault, const std::string& note_path,
                                           const std::string& content, std::optional<double> expected_mtime) {
  auto located = locate_note(vault, note_path);
  if (!located) return std::unexpected(located.error());
  const std::string& path = located->canonical_path;
  auto folder = open_note_folder(*located, [&](const std::error_code& e) {
    return vault::store_failure_message(vault::StoreAction::save, path, e);
  });
  if (!folder) return std::unexpected(folder.error());
  const std::string name(paths::final_component(path).value_or(""));
  // The guard holds up to the replacement itself: a save of another program
  // that lands while this one writes is never overwritten.
  std::optional<vault::SaveGuard> guard;
  if (expected_mtime) {
    const double expected = *expected_mtime;
    guard = vault::SaveGuard{
        .matches = [expected](const platform::FileInfo& info) {
          return std::fabs(mtime_ms(info) - expected) <= kMtimeToleranceMs;
        },
        .conflict = [expected](const platform::FileInfo& info) {
          // Part of the contract: agents act on this text and tests pin it,
          // the numbers in plain decimal included.
          return "Note was modified since read: expectedMtime " + plain_decimal(expected) +
                 " but on-disk mtimeMs is " + plain_decimal(mtime_ms(info)) + ". Re-read the note and retry.";
        }};
  }
  if (auto saved = vault::save_note_file({*folder, name, path}, content, guard ? &*guard : nullptr); !saved) {
    return std::unexpected(saved.error());
  }
  auto info = platform::fs().metadata_at(*folder, name);
  if (!info) return std::unexpected(file_failure_message("stat note", path, info.error()));
  return WriteRecord{std::move(located->relative), paths::display_path(path), mtime_ms(*info)};
}

Expected<WriteRecord> append_to_note_in_vault(const std::string& vault, const std::string& note_path,
                                              const std::string& text) {
  auto located = locate_note(vault, note_path);
  if (!located) return std::unexpected(located.error());
  const std::string& path = located->canonical_path;
  auto folder = open_note_folder(*located, [&](const std::error_code& e) {
    return file_failure_message("append to note", path, e);
  });
  if (!folder) return std::unexpected(folder.error());
  const std::string name(paths::final_component(path).value_or(""));
  if (auto appended = vault::append_note_file({*folder, name, path}, text); !appended) {
    return std::unexpected(appended.error());
  }
  auto info = platform::fs().metadata_at(*folder, name);
  if (!info) return std::unexpected(file_failure_message("stat note", path, info.error()));
  return WriteRecord{std::move(located->relative), paths::display_path(path), mtime_ms(*info)};
}

}  // namespace server
