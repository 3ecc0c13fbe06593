// search_vault skips the frontmatter parse and the title where they cannot
// change the outcome. This differential test runs it against the plain rule
// (parse every note, make every title, lower-case title and text, match every
// term in either) on notes where a title or tags come from unusual places.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/note_walk.h"
#include "server/search.h"
#include "tests/support/temp_dir.h"
#include "vault_core/frontmatter/frontmatter_json.h"
#include "vault_core/platform/fs.h"
#include "vault_core/unicode/unicode.h"

namespace server {

namespace {

// Splits the query on Unicode white space, lower-cases each piece and keeps only the first copy of
// each: "ALPHA beta alpha" gives {"alpha", "beta"}, while "" and "  " give no terms at all.
std::vector<std::string> plain_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::string piece;
  // Called at each white space and once after the loop, so runs of white space or a trailing piece
  // never add an empty term.
  auto flush = [&] {
    if (!piece.empty()) {
      std::string term = unicode::to_lower(piece);
      if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(term);
    }
    piece.clear();
  };
  for (std::size_t i = 0; i < query.size();) {
    const std::size_t start = i;
    // decode reads the code point at i and moves i past it, since the loop has no other step; the
    // bytes from start to i are appended unchanged, so a multi-byte character stays whole.
    if (unicode::is_white_space(unicode::decode(query, i))) {
      flush();
    } else {
      piece.append(query.substr(start, i - start));
    }
  }
  flush();
  return terms;
}

std::string plain_stem(const std::string& path) {
  // When the path holds no separator, rfind gives npos and npos + 1 wraps to 0, so the whole path
  // is the name.
  const std::string name = path.substr(path.rfind(kPathSeparator) + 1);
  const auto dot = name.rfind('.');
  // Drops the last extension unless the only dot leads the name: "deep.md" gives "deep",
  // ".hidden.md" gives ".hidden", ".md" stays ".md".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The search rule, step by step, with nothing skipped.
std::vector<SearchHit> plain_search(const std::string& vault, const std::string& query, std::uint64_t limit,
                                    const std::vector<std::string>& tags) {
  std::vector<SearchHit> hits;
  const std::vector<std::string> terms = plain_terms(query);
  NoteWalker walker(vault);
  // The limit is checked before each note, so with limit 2 only the first two matching notes in
  // walk order are taken, which is what the runs at limit 2 compare.
  while (hits.size() < limit) {
    auto next = walker.next();
    // A walk error and the walk's end both stop the list.
    if (!next || !*next) break;
    const std::string note = **next;
    auto file = platform::native_fs().open_file(note, platform::OpenMode::read);
    auto content = file ? platform::native_fs().read(*file) : std::unexpected(file.error());
    // A note that cannot be read fails the test but is still judged, as empty text.
    EXPECT_TRUE(content.has_value()) << note;
    const std::string text = content ? std::move(content->bytes) : std::string();
    const frontmatter::ParsedNote parsed = frontmatter::parse_note_text(text);
    // With tags asked for, a note passes only if it has at least one tag and each asked tag,
    // compared lower-cased, is among them; "#work" is compared as written, hash included.
    if (!tags.empty()) {
      std::vector<std::string> lowered;
      for (const auto& t : frontmatter::note_tag_list(parsed.frontmatter)) lowered.push_back(unicode::to_lower(t));
      bool all = !lowered.empty();
      for (const auto& t : tags) {
        all = all && std::find(lowered.begin(), lowered.end(), unicode::to_lower(t)) != lowered.end();
      }
      if (!all) continue;
    }
    std::string title;
    // Only a string _title is taken; "_title: 42" gives a number, so that note's title comes from
    // note_title with the file's stem.
    if (parsed.frontmatter.is_object() && parsed.frontmatter.contains("_title") &&
        parsed.frontmatter["_title"].is_string()) {
      title = parsed.frontmatter["_title"].get<std::string>();
    } else {
      title = note_title(text, plain_stem(note));
    }
    const std::string lower_text = unicode::to_lower(text);
    const std::string lower_title = unicode::to_lower(title);
    bool matches = true;
    std::string needle;
    std::size_t best = std::string::npos;
    for (const auto& term : terms) {
      const std::size_t at = lower_text.find(term);
      // Each term must occur in the lower-cased text or the lower-cased title; an empty term list
      // matches every note.
      matches = matches && (at != std::string::npos || lower_title.find(term) != std::string::npos);
      // The strict comparison keeps the term found earliest in the text, and on a tie the one
      // earlier in the query; the snippet is made around it.
      if (at < best) {
        best = at;
        needle = term;
      }
    }
    if (!matches) continue;
    // When every term matched only in the title, the snippet is made around the whole query; with
    // no terms the needle stays empty.
    if (!terms.empty() && best == std::string::npos) needle = query;
    // The vault path and one separator are cut off and separators become '/', so
    // "<vault>/sub/deep.md" gives "sub/deep.md".
    std::string relative = note.substr(vault.size() + 1);
    std::replace(relative.begin(), relative.end(), kPathSeparator, '/');
    hits.push_back(SearchHit{relative, title, make_snippet(text, needle)});
  }
  return hits;
}

// Each query runs with each tag set at limits 1000 and 2, and both results must agree in count,
// order, path, title and snippet.
TEST(SearchRule, SkippingParseAndTitleChangesNothing) {
  TempDir dir;
  const struct {
    const char* path;
    std::string text;
  } notes[] = {
      {"escaped.md", "---\n\"\\x5ftitle\": Escaped Name\n---\nbody alpha\n"},
      {"quoted.md", "---\n'_title': Quoted Sigma \u03A3\n---\nbody beta\n"},
      {"block.md", "---\n? |-\n  _title\n: Block Key\n---\nbody\n"},
      {"lines.md", "---\n_title: From Lines\nx: [unclosed\ntags:\n  - Work\n---\nbody gamma\n"},
      {"lenient.md", "--- \n_title: Lenient Header\n---\nbody\n"},
      {"ideographic.md", "---\na: 1\n---\u3000\n_title: Later\n---\nbody delta\n"},
      {"in-body.md", "---\na: 1\n---\n_title: Body Line\nalpha\n"},
      {"comment-only.md", "---\n# no YAML document\n---\u3000\n_title: Late Lines\n---\nbody\n"},
      {"number-title.md", "---\n_title: 42\ntags: [work, Home]\n---\n# Heading\n"},
      {"empty-title.md", "---\n_title: ''\n---\n# Not Used\nbeta\n"},
      {"array.md", "---\n- _title\n- tags\n---\nepsilon\n"},
      {"heading.md", "# \u039F\u0394\u039F\u03A3 road\n\nalpha beta\n"},
      {"title-line.md", "intro\n_title:\u03A3\nplain words\n"},
      {"zeta-stem.md", "no heading here, just words\n"},
      {"crlf.md", "---\r\ntags: [\"#work\"]\r\n---\r\n# Crlf Heading\r\nbody\r\n"},
      {"escaped-tags.md", "---\n\"t\\x61gs\": [WORK]\n---\nbody\n"},
      {"sub/deep.md", "---\ntags: work\n_title: \"Deep \\u00C4rger\"\n---\n\u00C4rger alpha\n"},
      {"sub/plain.md", "Just \u0130stanbul text with alpha and Beta.\n"},
      {"sub/.hidden.md", "alpha\n"},
  };
  for (const auto& n : notes) dir.write(std::string("vault/") + n.path, n.text);
  const std::string vault = dir.path("vault");

  // Queries mix capitals, small and final sigma, an i with a combining dot against the note's
  // dotted capital I, terms found only in titles or stems, and a term no note has.
  const std::string queries[] = {"",        "  ",     "alpha",       "ALPHA beta", "escaped", "sigma \u03C3",
                                 "\u03C3",   "\u03C2", "block",       "lines",      "lenient", "later",
                                 "body",     "42",     "heading",     "not",        "used",    "\u03BF\u03B4\u03BF\u03C2",
                                 "zeta",     "stem",   "crlf",        "deep",       "\u00E4rger",
                                 "istanbul", "i\u0307stanbul",  "epsilon", "alpha zeta", "missingterm"};
  // The empty set turns the tag filter off; the others mix case, a leading hash and a tag no note
  // has.
  const std::vector<std::vector<std::string>> tag_sets = {{}, {"work"}, {"WORK", "home"}, {"#work"}, {"nothing"}};
  for (const auto& query : queries) {
    for (const auto& tags : tag_sets) {
      for (const std::uint64_t limit : {std::uint64_t{1000}, std::uint64_t{2}}) {
        const auto got = search_vault(vault, query, limit, tags);
        ASSERT_TRUE(got.has_value()) << got.error();
        const auto want = plain_search(vault, query, limit, tags);
        ASSERT_EQ(got->size(), want.size()) << "query '" << query << "', " << tags.size() << " tags";
        for (std::size_t i = 0; i < want.size(); ++i) {
          EXPECT_EQ((*got)[i].path, want[i].path) << query;
          EXPECT_EQ((*got)[i].title, want[i].title) << query << " in " << want[i].path;
          EXPECT_EQ((*got)[i].snippet, want[i].snippet) << query << " in " << want[i].path;
        }
      }
    }
  }
}

}  // namespace

}  // namespace server
