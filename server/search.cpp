// Search: query terms, tag filters, titles and snippets over the note walk.
#include "server/search.h"

#include <algorithm>
#include <optional>

#include "server/note_walk.h"
#include "server/vault_ops.h"
#include "vault_core/frontmatter/frontmatter_json.h"
#include "vault_core/frontmatter/split.h"
#include "vault_core/unicode/unicode.h"

namespace server {

namespace {

// The snippet: characters before and after the first match, or from the
// start when nothing matches.
constexpr std::size_t kSnippetBefore = 40;
constexpr std::size_t kSnippetAfter = 80;
constexpr std::size_t kSnippetWithoutMatch = 120;

std::vector<std::string> query_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::size_t i = 0;
  while (i < query.size()) {
    // Skip white space, then take everything up to the next white space.
    std::size_t start = i;
    while (start < query.size()) {
      std::size_t j = start;
      if (!unicode::is_white_space(unicode::decode(query, j))) break;
      start = j;
    }
    std::size_t end = start;
    while (end < query.size()) {
      std::size_t j = end;
      if (unicode::is_white_space(unicode::decode(query, j))) break;
      end = j;
    }
    if (end > start) {
      std::string term = unicode::to_lower(query.substr(start, end - start));
      if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
    }
    i = end;
  }
  return terms;
}

bool has_all_tags(const std::vector<std::string>& note_tags, const std::vector<std::string>& wanted) {
  if (note_tags.empty()) return false;
  std::vector<std::string> lowered;
  lowered.reserve(note_tags.size());
  for (const auto& t : note_tags) lowered.push_back(unicode::to_lower(t));
  for (const auto& w : wanted) {
    if (std::find(lowered.begin(), lowered.end(), w) == lowered.end()) return false;
  }
  return true;
}

}  // namespace

Expected<std::vector<SearchHit>> search_vault(const std::string& vault, std::string_view query, std::uint64_t limit,
                                              const std::vector<std::string>& tags) {
  const std::vector<std::string> terms = query_terms(query);
  std::vector<std::string> wanted;
  wanted.reserve(tags.size());
  for (const auto& t : tags) wanted.push_back(unicode::to_lower(t));

  std::vector<SearchHit> hits;
  NoteWalker walker(vault);
  std::string lower_text;
  std::string lower_title;
  while (hits.size() < limit) {
    auto next = walker.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) return hits;
    const std::string& note = **next;
    auto opened = walker.open_current();
    if (opened && !*opened) continue;  // it lies outside the vault
    auto content = opened ? as_text(walker.read(**opened)) : std::unexpected(opened.error());
    if (!content) {
      // A listing failure later in the walk is reported before this one.
      std::string failure = file_failure_message("read note", note, content.error());
      if (auto rest = finish_walk(walker); !rest) return std::unexpected(rest.error());
      return std::unexpected(std::move(failure));
    }
    const std::string& text = content->bytes;
    // The frontmatter counts only through its tags and its `_title`: it is
    // parsed when one is wanted and the header may hold it, and the title is
    // made only when a term is missing from the text or the note is a hit.
    std::optional<frontmatter::ParsedNote> parsed;
    if (!wanted.empty()) {
      if (!frontmatter::frontmatter_may_have_member(text, "tags")) continue;
      parsed = frontmatter::parse_note_text(text);
      if (!has_all_tags(frontmatter::note_tag_list(parsed->frontmatter), wanted)) continue;
    }
    std::optional<std::string> title;
    auto make_title = [&] {
      if (!parsed && frontmatter::frontmatter_may_have_member(text, "_title")) parsed = frontmatter::parse_note_text(text);
      // The file name, the title's last resort, is taken apart only here.
      const std::string stem = name_stem(walker.name());
      title = parsed ? note_title(parsed->frontmatter, text, stem) : note_title(text, stem);
    };

    std::string needle;
    if (!terms.empty()) {
      unicode::to_lower_into(text, lower_text);
      bool matches = true;
      std::size_t best = std::string::npos;
      for (const auto& term : terms) {
        const std::size_t at = lower_text.find(term);
        if (at == std::string::npos) {
          if (!title) {
            make_title();
            unicode::to_lower_into(*title, lower_title);
          }
          if (lower_title.find(term) == std::string::npos) {
            matches = false;
            break;
          }
        }
        if (at < best) {
          best = at;
          needle = term;
        }
      }
      if (!matches) continue;
      if (best == std::string::npos) needle = std::string(query);
    }
    if (!title) make_title();
    hits.push_back(SearchHit{relative_to_vault(vault, note), std::move(*title), make_snippet(text, needle)});
  }
  // The limit is reached: the rest of the walk still has to list cleanly.
  if (auto rest = finish_walk(walker); !rest) return std::unexpected(rest.error());
  return hits;
}

std::string note_title(std::string_view text, std::string_view stem) {
  bool heading_seen = false;
  bool title_line_seen = false;
  std::optional<std::string> from_title_line;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!heading_seen && line.size() >= 2 && line.starts_with("# ")) {
      heading_seen = true;
      const std::string_view rest = unicode::trim(line.substr(2));
      if (!rest.empty()) return std::string(rest);
    }
    if (!title_line_seen && line.starts_with("_title:")) {
      title_line_seen = true;
      const std::string_view rest = unicode::trim(line.substr(7));
      if (!rest.empty()) from_title_line = std::string(rest);
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  if (from_title_line) return *from_title_line;
  return std::string(stem);
}

std::string note_title(const Json& frontmatter, std::string_view text, std::string_view stem) {
  if (frontmatter.is_object()) {
    auto it = frontmatter.find("_title");
    if (it != frontmatter.end() && it->is_string()) return it->get<std::string>();
  }
  return note_title(text, stem);
}

std::string make_snippet(std::string_view text, std::string_view needle) {
  std::string_view body = text;
  const frontmatter::BodySplit split = frontmatter::body_after_frontmatter(text);
  if (const auto* found = std::get_if<frontmatter::Body>(&split)) body = found->text;
  body = unicode::trim(body);

  const std::size_t n = unicode::char_count(body);
  const std::string lower = unicode::to_lower(body);
  const std::size_t at = lower.find(needle);
  if (at == std::string::npos) {
    return std::string(body.substr(0, unicode::byte_offset_of_char(body, kSnippetWithoutMatch)));
  }
  const std::size_t i = unicode::char_count(std::string_view(lower).substr(0, at));
  const std::size_t m = unicode::char_count(needle);
  // Positions counted in the lower-cased body are applied to the body itself;
  // where lower-casing changed the length they are clamped to the body.
  const std::size_t s = std::min(i >= kSnippetBefore ? i - kSnippetBefore : 0, n);
  const std::size_t e = std::min(n, i + m + kSnippetAfter);
  const std::size_t from = unicode::byte_offset_of_char(body, s);
  const std::size_t to = unicode::byte_offset_of_char(body, std::max(s, e));
  std::string snippet;
  if (i > kSnippetBefore) snippet += "...";
  snippet.append(body.substr(from, to - from));
  if (i + m + kSnippetAfter < n) snippet += "...";
  return snippet;
}


}  // namespace server
