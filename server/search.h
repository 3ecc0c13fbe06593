// Search of a vault's notes by words and tags, and the title and snippet that
// each hit is shown with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/server_state.h"

namespace server {

struct SearchHit {
  std::string path;  // relative to the vault, "/" separators
  std::string title;
  std::string snippet;
};

// The first `limit` notes in walk order that carry every requested tag and
// contain every query term in their title or text. Errors: the walk's, and
// "read note" for a note that cannot be read as text (reported only when the
// rest of the walk lists cleanly, see finish_walk).
[[nodiscard]] Expected<std::vector<SearchHit>> search_vault(const std::string& vault, std::string_view query,
                                                            std::uint64_t limit, const std::vector<std::string>& tags);

// The text of the first "# " heading line, else of the first "_title:" line,
// else `stem`.
std::string note_title(std::string_view text, std::string_view stem);

// The title of a note: a string `_title` member of an object `frontmatter`,
// else note_title of its text.
std::string note_title(const Json& frontmatter, std::string_view text, std::string_view stem);

// Up to 40 characters before the first match of `needle` in the lower-cased
// body and 80 after it, with "..." where the body was cut; the first 120
// characters when there is no match.
std::string make_snippet(std::string_view text, std::string_view needle);

}  // namespace server
