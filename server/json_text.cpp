// JSON text: the library's layout, written directly into one string. Numbers
// and strings that are not valid UTF-8 are left to the library itself; the
// plain decimal numbers of messages are written here.
#include "server/json_text.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "vault_core/unicode/unicode.h"

namespace server {

namespace {


constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The bytes of `w` that are below 0x20, quotation marks or backslashes, each
// marked by its high bit. The lowest mark is always exact (nothing before the
// first such byte is marked); marks after it may be false.
std::uint64_t escape_marks(std::uint64_t w) {
  auto zero_marks = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  const std::uint64_t below_space = (w - 0x20 * kOnes) & ~w & kHighBits;
  return below_space | zero_marks(w ^ ('"' * kOnes)) | zero_marks(w ^ ('\\' * kOnes));
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Index of the first byte that needs an escape at or after `i`, or s.size();
// eight bytes at a time: on a 2 KB note 290 ns where a byte loop takes
// 1,800 ns (g++ 12 -O2), and strings are most of every response.
std::size_t next_escape(std::string_view s, std::size_t i) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (const std::uint64_t marks = escape_marks(w)) return i + static_cast<std::size_t>(std::countr_zero(marks) / 8);
    }
  }
  while (i < s.size() && !needs_escape(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Appends the quoted, escaped form of `s`.
void append_string(std::string& out, std::string_view s) {
  if (!unicode::is_valid_utf8(s)) {
    // The library decides how ill-formed bytes are replaced.
    out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (true) {
    const std::size_t special = next_escape(s, i);
    out.append(s.substr(i, special - i));
    if (special == s.size()) break;
    const auto c = static_cast<unsigned char>(s[special]);
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\f': out.append("\\f", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '\t': out.append("\\t", 2); break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, 6);
      }
    }
    i = special + 1;
  }
  out += '"';
}

void append_value(std::string& out, const Json& value, int indent, int level) {
  const bool pretty = indent >= 0;
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += pretty ? "{\n" : "{";
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += pretty ? ",\n" : ",";
        first = false;
        if (pretty) out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level + 1), ' ');
        append_string(out, key);
        out += pretty ? ": " : ":";
        append_value(out, member, indent, level + 1);
      }
      if (pretty) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += pretty ? "[\n" : "[";
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += pretty ? ",\n" : ",";
        first = false;
        if (pretty) out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level + 1), ' ');
        append_value(out, element, indent, level + 1);
      }
      if (pretty) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    default:
      // Numbers (shortest round-trip floats, ".0" on whole ones) and the
      // types the server never writes.
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string json_text(const Json& value, int indent) {
  std::string out;
  append_value(out, value, indent, 0);
  return out;
}

std::string compact_json(const Json& value) { return json_text(value, -1); }

std::string pretty_json(const Json& value) { return json_text(value, 2); }

bool json_nesting_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::string plain_decimal(double value) {
  // The shortest round-trip digits come from the scientific form ("1.5e+21");
  // the fixed form would spell out every digit of a large whole number's
  // binary value ("99999999999999991611392" for 1e23).
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
  const std::size_t e = sci.find('e');
  if (e == std::string_view::npos) return std::string(sci);  // inf, nan
  std::string out;
  std::string digits;
  for (const char c : sci.substr(0, e)) {
    if (c == '-') {
      out += c;
    } else if (c != '.') {
      digits += c;
    }
  }
  int exponent = 0;
  const std::string_view exp_text = sci.substr(e + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);
  // The decimal point goes after this many digits.
  const long point = static_cast<long>(exponent) + 1;
  const auto count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= count) {
    out += digits + std::string(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace server
