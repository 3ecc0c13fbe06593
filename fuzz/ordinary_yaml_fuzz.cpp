// Any bytes as a frontmatter block: whenever the quick reading of ordinary
// frontmatter accepts the block, the YAML reader gives the very same value:
// the same types at every node (an integer is never a float), the same
// members in the same order, the same doubles bit for bit, the same strings.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vault_core/frontmatter/ordinary_yaml.h"
#include "vault_core/frontmatter/yaml_tree.h"

namespace {

using Json = nlohmann::json;

bool identical(const Json& a, const Json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !identical(*i, *j)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!identical(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number_float()) return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view block(reinterpret_cast<const char*>(data), size);
  const std::optional<Json> quick = frontmatter::read_ordinary_yaml(block);
  if (!quick) return 0;
  const std::optional<Json> full = frontmatter::read_yaml(block);
  if (!full || !identical(*quick, *full)) {
    std::fprintf(stderr, "quick: %s\nyaml:  %s\n", quick->dump().c_str(), full ? full->dump().c_str() : "(none)");
    std::abort();
  }
  return 0;
}
