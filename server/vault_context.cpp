// The vault context over the note walk, and the instruction files an agent
// is given: AGENTS.md and config/agents.md, read only inside the vault.
#include "server/vault_context.h"

#include <algorithm>
#include <set>
#include <vector>

#include "server/note_walk.h"
#include "server/search.h"
#include "server/vault_ops.h"
#include "vault_core/frontmatter/frontmatter_json.h"
#include "vault_core/paths/path_syntax.h"
#include "vault_core/unicode/unicode.h"

namespace server {

namespace {

constexpr std::size_t kContextPrefixBytes = 65536;
constexpr std::size_t kRecentNotes = 20;

// Opens `path` for reading, following links, when what opens lies strictly
// inside the canonical vault folder `root`; nothing when it lies elsewhere.
platform::Result<std::optional<platform::File>> open_inside(const std::string& root, const std::string& path) {
  auto file = platform::fs().open_file(path, platform::OpenMode::read);
  if (!file) return std::unexpected(file.error());
  auto name = platform::fs().final_name(*file);
  if (!name) return std::unexpected(name.error());
  if (!paths::strictly_inside(root, *name)) return std::nullopt;
  return std::optional(std::move(*file));
}

// Reads `path` as UTF-8 text when it resolves to a place strictly inside the
// vault folder `vault`: a file reached through a link that leads out of the
// vault counts as unreadable, like a missing one.
std::optional<std::string> read_inside_vault(const std::string& vault, const std::string& path) {
  const auto root = platform::fs().canonicalize(vault);
  if (!root) return std::nullopt;
  auto file = open_inside(*root, path);
  if (!file || !*file) return std::nullopt;
  auto content = read_text(**file);
  if (!content) return std::nullopt;
  return std::move(content->bytes);
}

}  // namespace

std::optional<Json> agent_instructions(const std::string& vault) {
  const std::string path = paths::join_path(vault, "AGENTS.md");
  std::optional<std::string> text = read_inside_vault(vault, path);
  if (!text) return std::nullopt;
  Json record = Json::object();
  record["content"] = std::move(*text);
  record["path"] = path;
  return record;
}

namespace {

struct RecentEntry {
  std::string note;  // the walked path
  std::optional<platform::File> file;  // kept open for a second read when the title is re-derived
  std::string path;  // relative text
  std::string title;
  std::vector<std::string> tags;
  double mtime = 0;
  bool rederive = false;
};

// True when a note modified at `mtime` enters the list of the newest notes;
// a note offered later loses ties.
bool enters_recent(const std::vector<RecentEntry>& recent, double mtime) {
  return recent.size() < kRecentNotes || mtime > recent.back().mtime;
}

// Inserts an entry that enters_recent admitted, keeping the list newest first
// and equal times in the order offered.
void keep_recent(std::vector<RecentEntry>& recent, RecentEntry entry) {
  auto at = std::upper_bound(recent.begin(), recent.end(), entry.mtime,
                             [](double m, const RecentEntry& e) { return m > e.mtime; });
  recent.insert(at, std::move(entry));
  if (recent.size() > kRecentNotes) recent.pop_back();
}

}  // namespace

Expected<Json> vault_context(const std::string& vault) {
  std::set<std::string> tags;
  std::set<std::string> folders;
  std::vector<RecentEntry> recent;
  std::size_t note_count = 0;

  NoteWalker walker(vault);
  std::string repaired;
  while (true) {
    auto next = walker.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    const std::string& note = **next;
    auto opened = walker.open_current();
    if (opened && !*opened) continue;  // it lies outside the vault: not listed
    ++note_count;
    auto content = opened ? walker.read(**opened, kContextPrefixBytes) : std::unexpected(opened.error());
    if (!content) {
      // A listing failure later in the walk is reported before this one.
      std::string failure = file_failure_message("read note", note, content.error());
      if (auto rest = finish_walk(walker); !rest) return std::unexpected(rest.error());
      return std::unexpected(std::move(failure));
    }
    // Ill-formed sequences (a character cut at the end of the prefix too)
    // read as U+FFFD.
    std::string_view text = content->bytes;
    if (!unicode::is_valid_utf8(text)) {
      repaired = unicode::lossy_utf8(text);
      text = repaired;
    }
    const frontmatter::ParsedNote parsed = frontmatter::parse_note_text(text);
    std::vector<std::string> note_tags = frontmatter::note_tag_list(parsed.frontmatter);
    for (const auto& t : note_tags) tags.insert(t);
    std::string path = relative_to_vault(vault, note);
    if (const auto slash = path.find('/'); slash != std::string::npos) folders.insert(path.substr(0, slash + 1));
    if (!content->info) {
      std::string failure = file_failure_message("stat note", note, content->info.error());
      if (auto rest = finish_walk(walker); !rest) return std::unexpected(rest.error());
      return std::unexpected(std::move(failure));
    }

    const double mtime = mtime_ms(*content->info);
    if (!enters_recent(recent, mtime)) continue;
    RecentEntry entry;
    const std::string stem = name_stem(walker.name());
    entry.title = note_title(parsed.frontmatter, text, stem);
    entry.rederive = content->info->size > kContextPrefixBytes && entry.title == stem;
    if (entry.rederive) entry.file = std::move(**opened);
    entry.note = note;
    entry.path = std::move(path);
    entry.tags = std::move(note_tags);
    entry.mtime = mtime;
    keep_recent(recent, std::move(entry));
  }

  // A large note whose title was not found in its first part: the whole text
  // decides, read again from the file that was walked.
  for (RecentEntry& entry : recent) {
    if (!entry.rederive) continue;
    auto full = read_text(*entry.file);
    if (!full) return std::unexpected(file_failure_message("read note", entry.note, full.error()));
    entry.title = note_title(full->bytes, file_stem(entry.note));
  }

  Json config = Json::object();
  if (auto agents_path = note_candidate(vault, "config/agents.md")) {
    if (auto agents = read_inside_vault(vault, *agents_path)) config["agents"] = std::move(*agents);
  }
  Json recent_json = Json::array();
  for (RecentEntry& entry : recent) {
    recent_json.push_back(Json{{"path", std::move(entry.path)}, {"tags", std::move(entry.tags)},
                               {"title", std::move(entry.title)}});
  }
  Json context = Json::object();
  context["configFiles"] = std::move(config);
  context["folders"] = Json(std::vector<std::string>(folders.begin(), folders.end()));
  context["noteCount"] = note_count;
  context["recentNotes"] = std::move(recent_json);
  context["tags"] = Json(std::vector<std::string>(tags.begin(), tags.end()));
  context["vaultPath"] = vault;
  return context;
}

}  // namespace server
