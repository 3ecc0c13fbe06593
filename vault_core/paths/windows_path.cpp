// Windows prefix recognition, the display form, the extended-length form and
// the rules for entry names.
#include "vault_core/paths/windows_path.h"

#include <algorithm>

namespace paths {
namespace {

// True when `path` holds `marker` at `at`, a backslash in the marker matching
// either slash.
bool has_marker(std::string_view path, std::size_t at, std::string_view marker) {
  // A text too short to hold the whole marker at `at` is refused here, so the loop below never
  // indexes past its end.
  if (path.size() < at + marker.size()) return false;
  for (std::size_t i = 0; i < marker.size(); ++i) {
    const char c = path[at + i];
    // Only a backslash in the marker is loose; every other marker byte must match exactly, so "?",
    // "." and "UNC" are case-sensitive.
    if (marker[i] == '\\' ? !is_separator(c) : c != marker[i]) return false;
  }
  return true;
}

// Splits `text` at its first separator: the part before it and the rest after it.
std::pair<std::string_view, std::string_view> next_component(std::string_view text, bool verbatim) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In verbatim mode a "/" stays inside the component: "C:/x" after "\\?\" is one name, not a
    // drive.
    if (text[i] == '\\' || (!verbatim && text[i] == '/')) return {text.substr(0, i), text.substr(i + 1)};
  }
  // With no separator the whole text is the component and the rest is empty.
  return {text, {}};
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_drive(std::string_view text) { return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':'; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

}  // namespace

std::optional<Prefix> parse_prefix(std::string_view path) {
  if (has_marker(path, 0, "\\\\")) {
    if (has_marker(path, 2, "?\\")) {
      if (has_marker(path, 4, "UNC\\")) {
        // The 8 skipped bytes are the "\\?\UNC\" marker.
        const auto [server, rest] = next_component(path.substr(8), true);
        const std::string_view share = next_component(rest, true).first;
        // For "\\?\UNC\srv\sh\x" this gives 8 + 3 + 1 + 2 = 14, covering up to the end of "sh"; an
        // empty share adds nothing.
        const std::size_t length = 8 + server.size() + (share.empty() ? 0 : 1 + share.size());
        return Prefix{PrefixKind::verbatim_unc, length, server, share};
      }
      const std::string_view name = next_component(path.substr(4), true).first;
      // Only a name of exactly two bytes is a drive: "\\?\C:\x" gives length 6 and name "C", while
      // "\\?\C:x" gives a plain verbatim prefix named "C:x".
      if (name.size() == 2 && is_drive(name)) return Prefix{PrefixKind::verbatim_disk, 6, name.substr(0, 1), {}};
      return Prefix{PrefixKind::verbatim, 4 + name.size(), name, {}};
    }
    if (has_marker(path, 2, ".\\")) {
      // Unlike the verbatim forms, either slash ends a device name: "\\.\COM1/x" gives "COM1" and
      // length 8.
      const std::string_view name = next_component(path.substr(4), false).first;
      return Prefix{PrefixKind::device, 4 + name.size(), name, {}};
    }
    const auto [server, rest] = next_component(path.substr(2), false);
    const std::string_view share = next_component(rest, false).first;
    // "\\srv" or "\\\x" has no share or server, so the text gets no prefix at all rather than a
    // partial one.
    if (server.empty() || share.empty()) return std::nullopt;
    return Prefix{PrefixKind::unc, 2 + server.size() + 1 + share.size(), server, share};
  }
  if (is_drive(path)) return Prefix{PrefixKind::disk, 2, path.substr(0, 1), {}};
  return std::nullopt;
}

bool same_prefix(const Prefix& a, const Prefix& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == PrefixKind::disk || a.kind == PrefixKind::verbatim_disk) {
    // Drive kinds always carry a one-byte name, so `name[0]` exists; only the letter's ASCII case
    // is ignored.
    return ascii_upper(a.name[0]) == ascii_upper(b.name[0]);
  }
  // Servers, shares and verbatim names compare byte for byte, so "\\SRV\sh" differs from
  // "\\srv\sh".
  return a.name == b.name && a.share == b.share;
}

std::string display_form(std::string_view path) {
  // Only backslash markers count here, unlike parse_prefix: "//?/x" comes back unchanged.
  if (!path.starts_with(R"(\\?\)") && !path.starts_with(R"(\??\)")) return std::string(path);
  const std::string_view rest = path.substr(4);
  // "\\?\UNC\srv\sh" becomes "\\srv\sh".
  if (rest.starts_with("UNC\\")) return "\\\\" + std::string(rest.substr(4));
  return std::string(rest);
}

bool is_extended_length(std::string_view path) {
  return path.starts_with(R"(\\?\)") || path.starts_with(R"(\??\)");
}

bool has_dot_component(std::string_view path) {
  // The first four bytes are the extended-length marker; taking at most the text's length keeps a
  // shorter path from throwing.
  std::string_view rest = path.substr(std::min<std::size_t>(4, path.size()));
  while (true) {
    // With no separator left, find gives npos and the minimum turns it into the end of the text,
    // making this the last component.
    const std::size_t end = std::min(rest.find_first_of("\\/"), rest.size());
    const std::string_view part = rest.substr(0, end);
    if (part == "." || part == "..") return true;
    if (end == rest.size()) return false;
    rest.remove_prefix(end + 1);
  }
}

bool is_device_name(std::string_view name) {
  // With no dot, find gives npos and the whole name is the base; "nul.md" gives "nul".
  std::string_view base = name.substr(0, name.find('.'));
  while (base.ends_with(' ')) base.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equal_ignoring_ascii_case(base, device)) return true;
  }
  // COM1 to COM9 and LPT1 to LPT9, with the superscript digits too.
  if (base.size() < 4 || !(equal_ignoring_ascii_case(base.substr(0, 3), "COM") ||
                           equal_ignoring_ascii_case(base.substr(0, 3), "LPT"))) {
    return false;
  }
  // "COM10" leaves "10", which matches none of the forms, so it is no device name.
  const std::string_view digit = base.substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00B9" || digit == "\u00B2" ||
         digit == "\u00B3";
}

bool is_entry_name(std::string_view name) {
  // The explicit length keeps the NUL in the set; built from the literal alone the view would stop
  // before it.
  constexpr std::string_view kSeparators("\\/:\0", 4);
  return !name.empty() && name != "." && name != ".." && name.find_first_of(kSeparators) == std::string_view::npos;
}

bool is_new_entry_name(std::string_view name) {
  if (!is_entry_name(name)) return false;
  const bool bad_character = std::any_of(name.begin(), name.end(), [](char c) {
    // The unsigned cast keeps bytes from 0x80 up, which make up multi-byte UTF-8, from counting as
    // control characters.
    return static_cast<unsigned char>(c) < 0x20 || std::string_view(R"(<>"|?*)").find(c) != std::string_view::npos;
  });
  // "note." and "note " are refused, and so is "CON.txt" by the device check.
  return !bad_character && !name.ends_with('.') && !name.ends_with(' ') && !is_device_name(name);
}

}  // namespace paths
