// Search's pure pieces (titles and snippets) and the titles of notes whose
// file names are not text.
#include "server/search.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <string>

#include "server/vault_context.h"
#include "tests/support/temp_dir.h"

namespace server {

namespace {

TEST(NoteTitle, FirstHeadingThenFirstTitleLineThenStem) {
  struct Case {
    std::string text;
    std::string title;
  };
  const Case cases[] = {
      {"# Title\nbody", "Title"},
      {"intro\n#  Spaced \t\n# Second", "Spaced"},
      {"# Title\r\nbody", "Title"},
      {"# \u3000Wide\u3000\n", "Wide"},
      // Only the first "# " line counts, even when its rest is blank.
      {"# \n# Second", "stem"},
      {"# \t\n_title: From line\n# Second", "From line"},
      // "#" alone is too short and "#x" lacks the space: neither is a heading.
      {"#\n#Title\n# Real", "Real"},
      {" # Indented", "stem"},
      // A YAML comment in the frontmatter is a heading line like any other.
      {"---\n# draft\nstatus: x\n---\nbody", "draft"},
      // The heading wins over an earlier title line.
      {"_title: Line\n# Heading", "Heading"},
      // The title line is taken as written, quotes included; only the first counts.
      {"_title: 'Quoted'\n", "'Quoted'"},
      {"_title: First\n_title: Second", "First"},
      {"_title:   \n_title: Second", "stem"},
      {"  _title: x", "stem"},
      {"_title:x", "x"},
      {"", "stem"},
      {"no heading at all", "stem"},
  };
  for (const auto& c : cases) EXPECT_EQ(note_title(c.text, "stem"), c.title) << c.text;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(MakeSnippet, WindowAroundTheFirstMatchOfTheBody) {
  const std::string at41 = "b" + std::string(40, 'a') + "zz" + std::string(80, 'c');  // exactly i + m + 80
  struct Case {
    std::string name;
    std::string text;
    std::string needle;
    std::string snippet;
  };
  const Case cases[] = {
      {"match at 10 starts at the body's start", "0123456789needle and the rest", "needle",
       "0123456789needle and the rest"},
      {"match at 40 still starts at the body's start", std::string(40, 'a') + "zz tail", "zz",
       std::string(40, 'a') + "zz tail"},
      {"match at 41 starts one character in, after an ellipsis", at41, "zz", "..." + at41.substr(1)},
      {"a body one longer than i + m + 80 is cut", at41 + "d", "zz", "..." + at41.substr(1) + "..."},
      {"80 characters after the match", "x" + std::string(100, 'y'), "x", "x" + std::string(80, 'y') + "..."},
      {"the match is found in lower case, shown as written", "Hello WORLD", "world", "Hello WORLD"},
      {"characters, not bytes", repeat("é", 50) + "x" + repeat("ü", 90), "x",
       "..." + repeat("é", 40) + "x" + repeat("ü", 80) + "..."},
      {"the body after the frontmatter, trimmed", "---\ntitle: needle\n---\n\n  Body needle here \n", "needle",
       "Body needle here"},
      {"a lenient opening line", "--- notes\nx\n---\n\n  Body", "body", "Body"},
      {"an unclosed block is part of the body", "---\nfoo needle", "needle", "---\nfoo needle"},
      {"no match: the first 120 characters, no ellipsis", std::string(130, 'q'), "zz", std::string(120, 'q')},
      {"no match in a short body", "  short body\n", "zz", "short body"},
      {"a needle only in the frontmatter is not in the body", "---\ntitle: needle\n---\nplain", "needle", "plain"},
      {"the empty needle: the first 80 characters", std::string(81, 'r'), "", std::string(80, 'r') + "..."},
      {"the empty needle on a body of 80", std::string(80, 'r'), "", std::string(80, 'r')},
      {"the empty body", "---\na: 1\n---\n", "", ""},
      // U+0130 lower-cases to two characters: the positions found in the
      // lower-cased body run past the body and are clamped to it.
      {"lower-casing that lengthens the body", repeat("\u0130", 50) + "x", "x", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(make_snippet(c.text, c.needle), c.snippet) << c.name;
}

TEST(SearchVault, TitlesFromFileNamesAreText) {
  TempDir dir;
  const std::string vault = dir.mkdir("v");
#ifdef _WIN32
  // Windows names are UTF-16, where a lone surrogate (no text either) may stand.
  const std::wstring name = std::filesystem::path(vault).wstring() + L"\\caf\xD800.md";
  const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "the file system takes no name with a lone surrogate (as wine's)";
  ::CloseHandle(h);
  // Its code unit in the three-byte form, each of whose bytes is no text.
  const std::string lost = "\uFFFD\uFFFD\uFFFD";
#else
  dir.write("v/caf\xe9.md", "body");
  const std::string lost = "\uFFFD";
#endif
  const auto hits = search_vault(vault, "", 10, {});
  ASSERT_EQ(hits.value().size(), 1u);
  EXPECT_EQ(hits->front().title, "caf" + lost);
  EXPECT_EQ(hits->front().path, "caf" + lost + ".md");
  EXPECT_EQ(vault_context(vault).value()["recentNotes"][0]["title"], "caf" + lost);
}

}  // namespace

}  // namespace server
