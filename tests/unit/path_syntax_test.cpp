/*
 * Checks the path functions against tables of cases under both syntaxes, whatever platform the
 * test runs on; only the first test depends on the platform. Each row names a syntax, the inputs
 * and the expected result, and the loop after each table runs every row and prints the syntax and
 * inputs of any row that fails. The cases cover drive letters, UNC shares, verbatim prefixes, both
 * separator kinds, "." and ".." components, trailing separators and ill-formed UTF-8. Equality is
 * checked in both argument orders, and normalization is checked to give the same text when run
 * again.
 */
#include "vault_core/paths/path_syntax.h"

#include <gtest/gtest.h>

#include <optional>

namespace paths {

namespace {

// One-letter names keep each row on one line; every row's first field is one of these two.
constexpr PathSyntax W = PathSyntax::windows;
constexpr PathSyntax P = PathSyntax::posix;

// Any syntax other than windows prints as posix.
const char* name(PathSyntax s) { return s == W ? "windows: " : "posix: "; }

// kNativeSyntax must be windows when built under _WIN32 and posix otherwise.
TEST(PathSyntax, NativeIsThePlatformsOwn) {
#ifdef _WIN32
  EXPECT_EQ(kNativeSyntax, PathSyntax::windows);
#else
  EXPECT_EQ(kNativeSyntax, PathSyntax::posix);
#endif
}

// Under windows a drive counts as absolute only with a separator after it, and a UNC path only
// with both a server and a share; "C:x", a rooted "\Notes" and a lone "\\server" stay relative,
// while "\\?\" and "\\.\" prefixes are absolute. Under posix only a leading "/" counts, so Windows
// forms and " /x" with a leading space are relative.
TEST(PathAbsolute, FollowsEachSyntax) {
  struct Case {
    PathSyntax syntax;
    std::string path;
    bool absolute;
  };
  const Case cases[] = {
      {W, "C:\\Notes", true},
      {W, "c:/Notes", true},
      {W, "C:\\", true},
      {W, "C:x", false},  // drive-relative
      {W, "C:", false},
      {W, "\\Notes", false},  // rooted on the current drive
      {W, "/Notes", false},
      {W, "Notes\\a.md", false},
      {W, "\\\\server\\share", true},
      {W, "\\\\server\\share\\x", true},
      {W, "//server/share/x", true},
      {W, "\\\\server", false},
      {W, "\\\\?\\C:\\x", true},
      {W, "\\\\?\\pictures", true},
      {W, "\\\\?\\UNC\\server\\share", true},
      {W, "\\\\.\\COM1", true},
      {W, "", false},
      {P, "/", true},
      {P, "/home/u/Notes", true},
      {P, "//x", true},
      {P, "Notes/a.md", false},
      {P, "./a", false},
      {P, "C:\\Notes", false},
      {P, "\\\\server\\share", false},
      {P, " /x", false},
      {P, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_absolute_path(c.path, c.syntax), c.absolute) << name(c.syntax) << c.path;
}

// Paths are compared by component, so separator kind, doubled separators, "." components and a
// trailing separator do not matter. The case of names does matter, even a server's name; under
// windows only the drive letter's case is ignored. ".." stays a component, so "C:\a\..\b" differs
// from "C:\b".
TEST(PathEquality, ComparesComponents) {
  struct Case {
    PathSyntax syntax;
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {W, "C:\\Notes", "c:/Notes/", true},  // drive letter case, slash kind, trailing separator
      {W, "C:\\Notes", "C:\\notes", false},
      {W, "C:\\a\\.\\b", "C:\\a\\\\b", true},
      {W, "C:\\a\\..\\b", "C:\\b", false},  // lexical: ".." is a component
      {W, "\\\\server\\share\\x", "//server/share/x", true},
      {W, "\\\\server\\share", "\\\\server\\share\\", true},
      {W, "\\\\Server\\share", "\\\\server\\share", false},
      {W, "\\\\?\\C:\\x", "C:\\x", false},
      {W, "\\\\?\\C:\\x", "\\\\?\\c:\\x", true},
      {W, "C:x", "C:\\x", false},
      {W, "./a", "a", false},  // a leading "." is a component
      {W, "a/./b/.", "a\\b", true},
      {P, "/a//b/", "/a/b", true},
      {P, "/a/./b", "/a/b", true},
      {P, "/A", "/a", false},
      {P, "a\\b", "a/b", false},
      {P, "/a", "a", false},
      {P, "", "", true},
  };
  // Each row runs in both orders, so paths_equal must be symmetric on every case.
  for (const auto& c : cases) {
    EXPECT_EQ(paths_equal(c.a, c.b, c.syntax), c.equal) << name(c.syntax) << c.a << " vs " << c.b;
    EXPECT_EQ(paths_equal(c.b, c.a, c.syntax), c.equal) << name(c.syntax) << c.b << " vs " << c.a;
  }
}

// A ".." cancels the normal name before it, never a root or another "..": "a/../../b" gives "..\b"
// under windows. The result uses the syntax's own separator, "." alone normalizes to "", and
// "//server/share" gains a root separator as "//server/share\".
TEST(PathNormalize, DropsDotsAndCancelsParents) {
  struct Case {
    PathSyntax syntax;
    std::string in, out;
  };
  const Case cases[] = {
      {W, "C:/Notes/./a/../b.md", "C:\\Notes\\b.md"},
      {W, "a/../../b", "..\\b"},
      {W, "C:/../x", "C:\\..\\x"},  // the root cannot be removed
      {W, "../..", "..\\.."},       // a ".." never cancels another
      {W, "C:a\\..\\..\\b", "C:..\\b"},
      {W, "\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
      {W, "//server/share", "//server/share\\"},
      {W, "\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
      {W, "\\\\?\\C:\\a/b", "\\\\?\\C:\\a/b"},  // after a verbatim prefix "/" is no separator
      {W, "./a/", "a"},
      {W, ".", ""},
      {W, "", ""},
      {P, "/Notes/./a/../b.md", "/Notes/b.md"},
      {P, "a/../../b", "../b"},
      {P, "/../x", "/../x"},
      {P, "//a//b/", "/a/b"},
      {P, "a\\..\\b", "a\\..\\b"},
      {P, "a/..", ""},
      // A first name that reads as a drive stays a relative name.
      {W, "./c:x", ".\\c:x"},
      {W, "a/../c:.", ".\\c:."},
      {W, "./c:x/../d", "d"},
      {P, "./c:x", "c:x"},
  };
  // The second check runs the expected text through again; each out must already be normalized, so
  // ".\c:x" keeps its "." because dropping it would leave a name that reads as a drive.
  for (const auto& c : cases) {
    EXPECT_EQ(lexical_normalize(c.in, c.syntax), c.out) << name(c.syntax) << c.in;
    EXPECT_EQ(lexical_normalize(c.out, c.syntax), c.out) << name(c.syntax) << c.out << " is not stable";
  }
}

// A ".." past the root stops at the root: "C:\Notes" with "../../x.md" gives "C:\x.md". The root
// text itself is kept as written, even a ".." inside it, so "/v/../Notes" with "../../y" gives
// "/v/../y". A path with its own prefix or a posix absolute path replaces the root, and an
// ill-formed byte becomes U+FFFD.
TEST(PathJoin, NeverClimbsAboveTheRootFolder) {
  struct Case {
    PathSyntax syntax;
    std::string root, path, out;
  };
  const Case cases[] = {
      {W, "C:\\Notes", "../../x.md", "C:\\x.md"},
      {W, "C:\\Notes", "..\\x.md", "C:\\x.md"},
      {W, "C:\\Notes", "a/../../../b", "C:\\b"},
      {W, "C:\\Notes", "", "C:\\Notes"},
      {W, "C:\\Notes\\", "a/./b.md", "C:\\Notes\\a\\b.md"},
      {W, "C:/Notes", "a", "C:/Notes\\a"},  // the root text is kept as it is
      {W, "C:\\Notes", "\\x", "C:\\x"},     // a rooted path keeps only the drive
      {W, "C:\\Notes", "D:y", "D:y"},       // a prefix replaces the path
      {W, "C:", "x", "C:x"},
      {W, "\\\\server\\share\\Notes", "..\\..\\x", "\\\\server\\share\\x"},
      {W, "\\\\?\\C:\\Notes", "..\\..\\x", "\\\\?\\C:\\x"},
      {P, "/Notes", "../../x.md", "/x.md"},
      {P, "/Notes", "", "/Notes"},
      {P, "/Notes/", "a/b.md", "/Notes/a/b.md"},
      {P, "/Notes", "  ", "/Notes/  "},
      {P, "/Notes", "/etc/x", "/etc/x"},
      {P, "/Notes", "a\\..\\b", "/Notes/a\\..\\b"},
      {P, "/v/../Notes", "../../y", "/v/../y"},  // a ".." in the root text is not cancelled
      {P, "/Notes", "a\xFF", "/Notes/a\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_normalize(c.root, c.path, c.syntax), c.out) << name(c.syntax) << c.root << " + " << c.path;
  }
}

// strictly_inside holds only below the root, never for the root itself. relative_remainder gives
// the rest with "/" separators, "" when the path is the root itself, and nullopt when it lies
// elsewhere; "C:\..\x" under "C:\" yields "../x" without being inside, since the root cannot be
// climbed.
TEST(PathInside, StrictAndLexical) {
  struct Case {
    PathSyntax syntax;
    std::string root, path;
    bool inside;
    std::optional<std::string> rest;
  };
  const Case cases[] = {
      {W, "C:\\", "C:\\notes", true, "notes"},
      {W, "c:\\", "C:\\notes", true, "notes"},
      {W, "C:\\Notes", "C:\\Notes\\Sub\\a.md", true, "Sub/a.md"},
      {W, "C:\\Notes", "c:/Notes/./Sub//a.md", true, "Sub/a.md"},
      {W, "C:\\Notes", "C:\\notes\\a", false, std::nullopt},
      {W, "C:\\Notes", "C:\\Notes", false, ""},
      {W, "C:\\Notes", "C:\\Notes\\", false, ""},
      {W, "C:\\Notes", "C:\\Notes\\a\\..\\b", true, "b"},
      {W, "C:\\Notes", "C:\\Notes\\..\\x", false, std::nullopt},
      {W, "C:\\", "C:\\..\\x", false, "../x"},
      {W, "C:\\Notes", "C:\\NotesX\\a", false, std::nullopt},
      {W, "\\\\server\\share\\N", "//server/share/N/a", true, "a"},
      {W, "\\\\?\\C:\\N", "\\\\?\\C:\\N\\a", true, "a"},
      {W, "\\\\?\\C:\\N", "C:\\N\\a", false, std::nullopt},
      // After a verbatim prefix "/" belongs to the name: one component, whose
      // text starts with "/" or "../" and still lies inside.
      {W, "\\\\?\\C:\\N", "\\\\?\\C:\\N\\/x/", true, "/x/"},
      {W, "\\\\?\\C:\\N", "\\\\?\\C:\\N\\../x", true, "../x"},
      {P, "/", "/notes", true, "notes"},
      {P, "/Notes", "/Notes/Sub/a.md", true, "Sub/a.md"},
      {P, "/Notes", "/notes/a", false, std::nullopt},
      {P, "/Notes", "/Notes", false, ""},
      {P, "/Notes", "/Notes/../x", false, std::nullopt},
      {P, "/Notes/", "/Notes/a/../b", true, "b"},
      {P, "/Notes", "/Notes/a/..", false, ""},
      {P, "/Notes", "/Notes//", false, ""},
      {P, "/Notes", "/Notes/./a", true, "a"},
      {P, "Notes", "Notes/a", true, "a"},
      {P, "/Notes", "/NotesX", false, std::nullopt},
      {P, "", "/a", false, std::nullopt},  // an absolute path is never inside a relative root
  };
  // In every row, inside is true only where the remainder is present and not empty.
  for (const auto& c : cases) {
    EXPECT_EQ(strictly_inside(c.root, c.path, c.syntax), c.inside) << name(c.syntax) << c.root << " / " << c.path;
    EXPECT_EQ(relative_remainder(c.root, c.path, c.syntax), c.rest) << name(c.syntax) << c.root << " / " << c.path;
  }
}

// Under windows backslashes become "/", and "." components and a trailing separator are dropped;
// under posix a backslash is an ordinary character.
TEST(PathText, PortableTextLabelAndParts) {
  EXPECT_EQ(portable_text("a\\b/c", W), "a/b/c");
  EXPECT_EQ(portable_text("a\\.\\b\\", W), "a/b");
  EXPECT_EQ(portable_text("a//b/", P), "a/b");
  EXPECT_EQ(portable_text("a\\b", P), "a\\b");
  EXPECT_EQ(portable_text("", P), "");
  EXPECT_EQ(portable_text("a/\xFF", P), "a/\uFFFD");

  struct Case {
    PathSyntax syntax;
    std::string path, label;
    std::optional<std::string> parent;
  };
  // The label is the last name, or the whole text when nothing follows the root or the last name
  // is "..". The parent is nullopt for a root and for "", and "" for a single relative name.
  const Case cases[] = {
      {W, "C:\\Notes", "Notes", "C:\\"},
      {W, "C:\\Notes\\", "Notes", "C:\\"},
      {W, "C:\\", "C:\\", std::nullopt},
      {W, "\\\\server\\share", "\\\\server\\share", std::nullopt},
      {W, "\\\\server\\share\\Notes", "Notes", "\\\\server\\share\\"},
      {W, "a\\..", "a\\..", "a"},
      {P, "/home/u/Notes/", "Notes", "/home/u"},
      {P, "/home/u/./Notes", "Notes", "/home/u"},
      {P, "/", "/", std::nullopt},
      {P, "Notes", "Notes", ""},
      {P, "C:\\Notes", "C:\\Notes", ""},
      {P, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vault_label(c.path, c.syntax), c.label) << name(c.syntax) << c.path;
    EXPECT_EQ(parent_path(c.path, c.syntax), c.parent) << name(c.syntax) << c.path;
  }
}

// join_path adds one separator only when the base neither ends in one nor is a bare drive, and it
// does not normalize.
TEST(PathText, JoinPathAddsOneSeparatorWhereNeeded) {
  EXPECT_EQ(join_path("/cfg", "com.tarnel.app", P), "/cfg/com.tarnel.app");
  EXPECT_EQ(join_path("/cfg/", "vaults.json", P), "/cfg/vaults.json");
  EXPECT_EQ(join_path("", "vaults.json", P), "vaults.json");
  EXPECT_EQ(join_path("C:\\cfg", "x", W), "C:\\cfg\\x");
  EXPECT_EQ(join_path("C:/cfg/", "x", W), "C:/cfg/x");
  EXPECT_EQ(join_path("C:", "x", W), "C:x");
  // After a verbatim prefix "/" is no separator, so a backslash is added after "cfg/".
  EXPECT_EQ(join_path("\\\\?\\C:\\cfg/", "x", W), "\\\\?\\C:\\cfg/\\x");
  // A note path joined to a canonical (verbatim) vault root keeps its
  // components, and ".." still cancels one of them after normalisation.
  EXPECT_EQ(join_path("\\\\?\\C:\\N", "a/b.md", W), "\\\\?\\C:\\N\\a\\b.md");
  // Normalizing the join still cancels ".." down to the drive, as join_normalize does for ordinary
  // roots.
  EXPECT_EQ(lexical_normalize(join_path("\\\\?\\C:\\N", "a/../../x.md", W), W), "\\\\?\\C:\\x.md");
  EXPECT_EQ(join_path("\\\\?\\UNC\\srv\\share", "a/b.md", W), "\\\\?\\UNC\\srv\\share\\a\\b.md");
  EXPECT_EQ(join_path("/v", "a\\b.md", P), "/v/a\\b.md");
}

// A rooted path keeps only the prefix of the base; a path with a prefix
// replaces it. So a rooted note path names the folder of the drive's root,
// and a drive-relative one names no place below the base at all.
TEST(PathText, JoinPathFollowsThePlatformJoinRule) {
  struct Case {
    PathSyntax syntax;
    std::string base, relative, out;
  };
  // A rooted path keeps its separators as written after a plain drive ("C:/x.md"), but after a
  // verbatim prefix "/" becomes "\". Under posix "C:x.md" and "\x.md" are plain names and are
  // simply appended.
  const Case cases[] = {
      {W, "C:\\Notes", "\\x.md", "C:\\x.md"},
      {W, "C:\\Notes", "/x.md", "C:/x.md"},
      {W, "C:\\Notes", "\\Notes\\a.md", "C:\\Notes\\a.md"},
      {W, "C:", "\\x", "C:\\x"},
      {W, "\\\\?\\Z:\\work\\V", "\\note.md", "\\\\?\\Z:\\note.md"},
      {W, "\\\\?\\Z:\\work\\V", "/a/b.md", "\\\\?\\Z:\\a\\b.md"},
      {W, "\\\\?\\UNC\\srv\\share\\V", "\\x.md", "\\\\?\\UNC\\srv\\share\\x.md"},
      {W, "\\\\server\\share\\V", "\\x.md", "\\\\server\\share\\x.md"},
      {W, "Notes", "\\x.md", "\\x.md"},
      {W, "\\\\?\\Z:\\work\\V", "Z:note.md", "Z:note.md"},
      {W, "C:\\Notes", "c:x.md", "c:x.md"},
      {W, "C:\\Notes", "D:\\x.md", "D:\\x.md"},
      {W, "C:\\Notes", "\\\\server\\share\\x", "\\\\server\\share\\x"},
      {W, "C:\\Notes", "\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      {P, "/Notes", "/etc/x", "/etc/x"},
      {P, "/Notes", "C:x.md", "/Notes/C:x.md"},
      {P, "/Notes", "\\x.md", "/Notes/\\x.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_path(c.base, c.relative, c.syntax), c.out) << name(c.syntax) << c.base << " + " << c.relative;
  }
}

// Under windows a "\\?\UNC\" prefix shows as "\\server\share"; under posix the verbatim text is
// left unchanged.
TEST(PathText, DisplayFormDependsOnTheSyntax) {
  EXPECT_EQ(display_path("\\\\?\\UNC\\srv\\share\\n.md", W), "\\\\srv\\share\\n.md");
  EXPECT_EQ(display_path("\\\\?\\C:\\n.md", P), "\\\\?\\C:\\n.md");
  EXPECT_EQ(display_path("/home/u/n.md"), "/home/u/n.md");
}

}  // namespace

}  // namespace paths
