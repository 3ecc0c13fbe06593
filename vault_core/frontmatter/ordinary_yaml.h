// The quick reading of ordinary frontmatter: a block mapping of one-line
// plain or quoted scalars and lists of them, read without the YAML library
// into the very value the YAML reader gives. Anything else is declined and
// left to the YAML reader.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace frontmatter {

// The value read_yaml gives for `block` (a YAML block as yaml_block gives
// it), when the block is ordinary frontmatter: mapping entries at the start
// of their line, each key a one-line plain or quoted scalar and each value a
// one-line plain or quoted scalar, a one-line flow list of them, or a block
// list ("- item" lines) of them; blank lines, comments and CR LF line breaks
// between. Nothing for any other block (anchors, aliases, tags, block or
// multi-line scalars, flow mappings, nesting, escapes beyond the simplest,
// unusual characters): the caller then reads it with read_yaml.
std::optional<nlohmann::json> read_ordinary_yaml(std::string_view block);

}  // namespace frontmatter
