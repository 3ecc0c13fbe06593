// The quick reading of ordinary frontmatter. Each rule below either reads a
// construct as a conforming YAML 1.2 parser does, typed by the YAML reader's
// own rules (yaml_tree), or declines the whole block: a doubt is always a
// decline, never a guess. A differential fuzz target holds the two readers
// to the same value on every block read here.
#include "vault_core/frontmatter/ordinary_yaml.h"

#include <string>
#include <utility>

#include "vault_core/frontmatter/yaml_tree.h"
#include "vault_core/unicode/unicode.h"

namespace frontmatter {
namespace {

using Json = nlohmann::json;

// YAML limits an implicit key to 1024 characters; keys are read here only
// well below that.
constexpr std::size_t kMaxKeyBytes = 256;
// Far below the YAML reader's node budget, so that no block read here would
// be refused there.
constexpr std::size_t kMaxNodes = 100'000;

constexpr std::string_view kIndicators = "?:,[]{}#&*!|>'\"%@`";
constexpr std::string_view kFlowIndicators = ",[]{}";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

// Only characters that every YAML reading takes alike: well-formed UTF-8,
// printable, tabs, and LF or CR LF line breaks; no byte-order mark, no C1
// controls, none of the characters YAML 1.1 counted as line breaks.
bool ordinary_characters(std::string_view block) {
  if (!unicode::is_valid_utf8(block)) return false;
  for (std::size_t i = 0; i < block.size();) {
    const auto c = static_cast<unsigned char>(block[i]);
    if (c >= 0x80) {
      const char32_t cp = unicode::decode(block, i);
      if (cp < 0xA0 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) return false;
      continue;
    }
    if (c == '\r') {
      if (i + 1 == block.size() || block[i + 1] != '\n') return false;
    } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      return false;
    }
    ++i;
  }
  return true;
}

// The block's lines, each without its LF or CR LF.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) { load(0); }
  bool at_end() const { return at_end_; }
  std::string_view current() const { return line_; }
  void advance() { load(next_); }

 private:
  void load(std::size_t start) {
    at_end_ = start == std::string_view::npos;
    if (at_end_) return;
    const std::size_t lf = text_.find('\n', start);
    line_ = text_.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (line_.ends_with('\r')) line_.remove_suffix(1);
    next_ = lf == std::string_view::npos ? std::string_view::npos : lf + 1;
  }

  std::string_view text_;
  std::string_view line_;
  std::size_t next_ = 0;
  bool at_end_ = false;
};

std::size_t indent_of(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// A line of spaces only, or of spaces and a comment.
bool is_blank_or_comment(std::string_view line) {
  const std::size_t n = indent_of(line);
  return n == line.size() || line[n] == '#';
}

// Nothing but blanks, and a comment after at least one of them.
bool only_comment_left(std::string_view rest) {
  if (rest.empty()) return true;
  if (!is_blank(rest[0])) return false;
  const std::size_t i = skip_blanks(rest, 0);
  return i == rest.size() || rest[i] == '#';
}

// Whether a plain scalar may start at s[i], a character that is not blank:
// no indicator may, except "-" before a character that continues the scalar.
bool plain_may_start(std::string_view s, std::size_t i, bool in_flow) {
  if (s[i] == '-') {
    return i + 1 < s.size() && !is_blank(s[i + 1]) && !(in_flow && kFlowIndicators.find(s[i + 1]) != std::string_view::npos);
  }
  return kIndicators.find(s[i]) == std::string_view::npos;
}

// A quoted scalar that opens at s[i] and closes on the same line: its value,
// with `i` moved past the closing quote. Nothing when it does not close, or
// uses an escape other than \\ \" \/ \n \t \r.
std::optional<std::string> quoted(std::string_view s, std::size_t& i) {
  const char quote = s[i];
  std::string out;
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    const char c = s[j];
    if (c == quote) {
      if (quote == '\'' && j + 1 < s.size() && s[j + 1] == '\'') {
        out += '\'';
        ++j;
        continue;
      }
      i = j + 1;
      return out;
    }
    if (quote == '"' && c == '\\') {
      if (++j == s.size()) return std::nullopt;
      switch (s[j]) {
        case '\\':
        case '"':
        case '/': out += s[j]; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
      }
      continue;
    }
    out += c;
  }
  return std::nullopt;
}

// A plain scalar that is a block value: the text up to a comment, without
// trailing blanks. Nothing when a ":" that would start a mapping appears.
std::optional<std::string_view> block_plain(std::string_view s) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':' && (i + 1 == s.size() || is_blank(s[i + 1]))) return std::nullopt;
    if (c == '#' && i > 0 && is_blank(s[i - 1])) break;
    if (!is_blank(c)) end = i + 1;
  }
  return s.substr(0, end);
}

// A flow list "[a, 'b', "c"]" of scalars that opens at s[0] and closes on
// the same line, followed by nothing but a comment. Nested collections,
// empty entries and any ":" are declined.
std::optional<Json> flow_list(std::string_view s, std::size_t& nodes) {
  Json list = Json::array();
  std::size_t i = skip_blanks(s, 1);
  bool closed = i < s.size() && s[i] == ']';
  while (!closed) {
    if (i == s.size()) return std::nullopt;
    if (s[i] == '\'' || s[i] == '"') {
      std::optional<std::string> text = quoted(s, i);
      if (!text) return std::nullopt;
      list.push_back(std::move(*text));
    } else {
      if (!plain_may_start(s, i, true)) return std::nullopt;
      const std::size_t start = i;
      std::size_t end = i;
      for (; i < s.size() && s[i] != ',' && s[i] != ']'; ++i) {
        const char c = s[i];
        if (c == '[' || c == '{' || c == '}' || c == ':' || (c == '#' && is_blank(s[i - 1]))) return std::nullopt;
        if (!is_blank(c)) end = i + 1;
      }
      list.push_back(plain_scalar_value(s.substr(start, end - start)));
    }
    ++nodes;
    i = skip_blanks(s, i);
    if (i == s.size() || (s[i] != ',' && s[i] != ']')) return std::nullopt;
    if (s[i] == ',') i = skip_blanks(s, i + 1);
    closed = i < s.size() && s[i] == ']';  // after a comma: a trailing comma
  }
  if (!only_comment_left(s.substr(i + 1))) return std::nullopt;
  return list;
}

// The value written on the rest of a line (not blank, no comment): a quoted
// or plain scalar or a flow list. Nothing when anything else follows it.
std::optional<Json> inline_value(std::string_view s, std::size_t& nodes) {
  ++nodes;
  if (s[0] == '[') return flow_list(s, nodes);
  if (s[0] == '\'' || s[0] == '"') {
    std::size_t i = 0;
    std::optional<std::string> text = quoted(s, i);
    if (!text || !only_comment_left(s.substr(i))) return std::nullopt;
    return Json(std::move(*text));
  }
  if (!plain_may_start(s, 0, false)) return std::nullopt;
  const std::optional<std::string_view> text = block_plain(s);
  if (!text) return std::nullopt;
  return plain_scalar_value(*text);
}

bool no_value(std::string_view rest) { return rest.empty() || rest[0] == '#'; }

struct Entry {
  std::string key;         // the member name
  std::string_view value;  // the rest of the line after ":" and its blanks
};

// A mapping entry "key: value" that starts its line: a one-line plain or
// quoted key, then ":" and a blank or the end of the line.
std::optional<Entry> entry(std::string_view line) {
  if (line.empty() || is_blank(line[0]) || line.starts_with("---") || line.starts_with("...")) return std::nullopt;
  Entry e;
  std::size_t i = 0;
  if (line[0] == '\'' || line[0] == '"') {
    std::optional<std::string> text = quoted(line, i);
    if (!text) return std::nullopt;
    i = skip_blanks(line, i);
    if (i == line.size() || line[i] != ':') return std::nullopt;
    e.key = std::move(*text);
  } else {
    if (!plain_may_start(line, 0, false)) return std::nullopt;
    std::size_t end = 0;
    for (;; ++i) {
      if (i == line.size()) return std::nullopt;
      const char c = line[i];
      if (c == ':' && (i + 1 == line.size() || is_blank(line[i + 1]))) break;
      if (c == '#' && is_blank(line[i - 1])) return std::nullopt;
      if (!is_blank(c)) end = i + 1;
    }
    e.key = plain_key_name(line.substr(0, end));
  }
  if (i > kMaxKeyBytes || (i + 1 < line.size() && !is_blank(line[i + 1]))) return std::nullopt;
  e.value = line.substr(skip_blanks(line, i + 1));
  return e;
}

// What follows a key without a value on its line: the "- item" lines of a
// block list, all at one indentation (that of the key or deeper), or null
// when the next entry follows at once. Nothing when an indented line is not
// an item of that list (a nested mapping, a scalar continued).
std::optional<Json> block_list(Lines& lines, std::size_t& nodes) {
  ++nodes;
  Json list = nullptr;
  std::size_t indent = 0;
  for (; !lines.at_end(); lines.advance()) {
    const std::string_view line = lines.current();
    if (is_blank_or_comment(line)) continue;
    const std::size_t n = indent_of(line);
    const bool item = line[n] == '-' && (n + 1 == line.size() || line[n + 1] == ' ');
    if (!item || (list.is_array() && n != indent)) {
      if (n == 0 && !item) break;
      return std::nullopt;
    }
    if (list.is_null()) {
      list = Json::array();
      indent = n;
    }
    // The YAML library refuses some items after tabs (a quoted scalar after
    // two), so only spaces may come between "-" and the item.
    const std::size_t at = line.find_first_not_of(' ', n + 1);
    const std::string_view rest = at == std::string_view::npos ? std::string_view() : line.substr(at);
    if (rest.starts_with('\t')) return std::nullopt;
    if (no_value(rest)) {
      // The YAML library refuses an empty item of a list that is not
      // indented below its key, which YAML allows.
      if (n == 0) return std::nullopt;
      ++nodes;
      list.push_back(nullptr);
    } else {
      std::optional<Json> value = inline_value(rest, nodes);
      if (!value) return std::nullopt;
      list.push_back(std::move(*value));
    }
  }
  return list;
}

}  // namespace

std::optional<Json> read_ordinary_yaml(std::string_view block) {
  if (!ordinary_characters(block)) return std::nullopt;
  Json root = Json::object();
  std::size_t nodes = 1;
  Lines lines(block);
  while (!lines.at_end()) {
    const std::string_view line = lines.current();
    lines.advance();
    if (is_blank_or_comment(line)) continue;
    std::optional<Entry> e = entry(line);
    if (!e) return std::nullopt;
    std::optional<Json> value = no_value(e->value) ? block_list(lines, nodes) : inline_value(e->value, nodes);
    if (!value || ++nodes > kMaxNodes) return std::nullopt;
    // A repeated key: the later value wins, as in the YAML reader.
    root[std::move(e->key)] = std::move(*value);
  }
  if (root.empty()) return std::nullopt;
  return root;
}

}  // namespace frontmatter
