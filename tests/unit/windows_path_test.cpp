/*
 * Unit tests for the Windows path helpers in paths, each table-driven with the input text streamed
 * into every failure message. They cover how parse_prefix splits off a path's root as kind,
 * length, name and share, and how same_prefix compares two such roots. They also cover
 * display_form, the extended-length and dot-component checks, and the three entry-name rules.
 */
#include "vault_core/paths/windows_path.h"

#include <gtest/gtest.h>

namespace paths {

namespace {

TEST(WindowsPrefix, RecognisesEachForm) {
  struct Case {
    std::string path;
    PrefixKind kind;
    // Characters the prefix covers: "\\server\share\x" gives 2 + 6 + 1 + 5 = 14 and
    // "\\?\pictures\x" gives 4 + 8 = 12, so the separator after the prefix is not counted.
    std::size_t length;
    std::string name, share;
  };
  const Case cases[] = {
      {"C:\\Notes", PrefixKind::disk, 2, "C", ""},
      {"c:", PrefixKind::disk, 2, "c", ""},
      {"C:x", PrefixKind::disk, 2, "C", ""},
      {"\\\\server\\share\\x", PrefixKind::unc, 14, "server", "share"},
      {"//server/share", PrefixKind::unc, 14, "server", "share"},
      {"\\\\?\\C:\\x", PrefixKind::verbatim_disk, 6, "C", ""},
      {"\\\\?\\UNC\\srv\\sh\\x", PrefixKind::verbatim_unc, 14, "srv", "sh"},
      {"\\\\?\\UNC\\srv", PrefixKind::verbatim_unc, 11, "srv", ""},
      {"\\\\?\\pictures\\x", PrefixKind::verbatim, 12, "pictures", ""},
      // Only a backslash ends a verbatim name, and only an exact "X:" is a verbatim drive.
      {"\\\\?\\C:/x\\y", PrefixKind::verbatim, 8, "C:/x", ""},
      {"\\\\?\\C:x", PrefixKind::verbatim, 7, "C:x", ""},
      {"\\\\.\\COM1\\x", PrefixKind::device, 8, "COM1", ""},
      {"//./pipe/x", PrefixKind::device, 8, "pipe", ""},
  };
  for (const auto& c : cases) {
    const auto prefix = parse_prefix(c.path);
    // ASSERT ends the whole test on a missing prefix, so the dereferences below never run on an
    // empty result.
    ASSERT_TRUE(prefix) << c.path;
    EXPECT_EQ(prefix->kind, c.kind) << c.path;
    EXPECT_EQ(prefix->length, c.length) << c.path;
    EXPECT_EQ(prefix->name, c.name) << c.path;
    EXPECT_EQ(prefix->share, c.share) << c.path;
  }
}

TEST(WindowsPrefix, RejectsTextsWithoutOne) {
  // A digit before the colon is no drive letter, and a UNC root needs both a server and a
  // non-empty share.
  const std::string none[] = {"", "Notes\\a.md", "\\Notes", "/x", "1:\\x", "\\\\server", "\\\\server\\", "\\\\\\share",
                              ":x"};
  for (const auto& path : none) EXPECT_FALSE(parse_prefix(path)) << path;
}

TEST(WindowsPrefix, DriveLettersCompareWithoutCaseOtherPartsExactly) {
  const auto same = [](std::string_view a, std::string_view b) {
    // Dereferenced unchecked, so every text passed here must have a prefix.
    return same_prefix(*parse_prefix(a), *parse_prefix(b));
  };
  EXPECT_TRUE(same("C:", "c:\\x"));
  EXPECT_TRUE(same("\\\\?\\c:\\", "\\\\?\\C:"));
  EXPECT_TRUE(same("\\\\server\\share", "//server/share/x"));
  // Server and share names match byte for byte, and the verbatim and plain forms of one root
  // differ because their kinds differ.
  EXPECT_FALSE(same("\\\\Server\\share", "\\\\server\\share"));
  EXPECT_FALSE(same("\\\\?\\C:", "C:"));
  EXPECT_FALSE(same("\\\\?\\UNC\\server\\share", "\\\\server\\share"));
}

TEST(WindowsDisplayForm, DropsTheExtendedLengthPrefix) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\Notes\\a.md", "C:\\Notes\\a.md"},
      {"\\??\\C:\\Notes", "C:\\Notes"},
      {"\\\\?\\UNC\\server\\share\\Notes", "\\\\server\\share\\Notes"},
      {"\\??\\UNC\\server\\share", "\\\\server\\share"},
      {"C:\\Notes", "C:\\Notes"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"//?/C:/Notes", "//?/C:/Notes"},  // the text rule knows only backslashes
      {"\\\\.\\COM1", "\\\\.\\COM1"},
      {"\\\\?\\unc\\server", "unc\\server"},  // "UNC" is matched exactly
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(display_form(c.in), c.out) << c.in;
}

TEST(WindowsExtendedLength, OnlyTheExactMarkersAndNoDotComponents) {
  // "..b" is an ordinary name, not a dot component, and "\\?\" alone still counts as extended
  // length.
  for (const std::string path : {"\\\\?\\C:\\x", "\\??\\C:\\x", "\\\\?\\UNC\\srv\\sh", "\\\\?\\", "\\\\?\\C:/a/..b"}) {
    EXPECT_TRUE(is_extended_length(path)) << path;
    EXPECT_FALSE(has_dot_component(path)) << path;
  }
  // Forward slashes, a mixed "\\?/", the device form "\\.\" and the short "\\?" are not
  // extended-length markers.
  for (const std::string path : {"//?/C:/x", "\\\\?/C:\\x", "\\\\.\\COM1", "\\\\?", "C:\\x", ""}) {
    EXPECT_FALSE(is_extended_length(path)) << path;
  }
  // "." and ".." are no components in this form, whichever slash ends them.
  for (const std::string path : {"\\\\?\\C:\\.", "\\\\?\\C:\\..\\x", "\\\\?\\C:/a/./b", "\\??\\..", "\\\\?\\C:\\a\\.."}) {
    EXPECT_TRUE(has_dot_component(path)) << path;
  }
}

TEST(WindowsEntryNames, DeviceNames) {
  // Matching ignores case and anything after the first dot, tolerates trailing spaces, and counts
  // the superscript digits one and three like ordinary COM and LPT digits.
  for (const std::string name : {"CON", "con", "Nul.txt", "nul.md", "AUX .md", "prn.tar.gz", "COM1", "com9.md",
                                 "LPT1", "lpt9", "COM\u00B9", "lpt\u00B3.md", "CONIN$", "conout$.x", "NUL  "}) {
    EXPECT_TRUE(is_device_name(name)) << name;
  }
  // A leading space, a longer stem, a device word only as the extension, a missing or zero digit,
  // or superscript four leaves an ordinary name.
  for (const std::string name : {"CONSOLE.md", "com10.md", "COM0", "LPT", "com\u2074", "nul-notes.md", " CON",
                                 "x.CON", "CONIN", "AUXx", "", "c\u00F6n"}) {
    EXPECT_FALSE(is_device_name(name)) << name;
  }
}

TEST(WindowsEntryNames, ExistingAndNewEntries) {
  // Names of existing entries, which new ones may take as well.
  for (const std::string name : {"a.md", "CONSOLE.md", "com10.md", " leading space.md", "caf\u00E9.md", "..x", ".hidden",
                                 "a b", "x.md.bak"}) {
    EXPECT_TRUE(is_entry_name(name)) << name;
    EXPECT_TRUE(is_new_entry_name(name)) << name;
  }
  // Names of existing entries that no new entry may take: characters Windows
  // does not allow, a trailing dot or space, device names.
  for (const std::string name : {"a<b.md", "a>b.md", "a|b.md", "a?b.md", "a*b.md", "a\"b.md", "a\tb.md",
                                 "a\x1f.md", "x.md.", "x.md ", "CON", "con.md", "Nul.txt", "COM1.md", "lpt9",
                                 "AUX .md"}) {
    EXPECT_TRUE(is_entry_name(name)) << name;
    EXPECT_FALSE(is_new_entry_name(name)) << name;
  }
  // No entry's name at all.
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a\\b"),
                                 std::string("a/b"), std::string("a:b.md"), std::string("a\0b", 3)}) {
    // The explicit length keeps the embedded NUL byte, which would otherwise end the string after
    // "a".
    EXPECT_FALSE(is_entry_name(name)) << name;
    EXPECT_FALSE(is_new_entry_name(name)) << name;
  }
}

}  // namespace

}  // namespace paths
