// The vault context: an agent's orientation in one call (tags, folders, note
// count, the most recent notes, the configured instructions) and the vault's
// own AGENTS.md.
#pragma once

#include <optional>
#include <string>

#include "server/server_state.h"

namespace server {

// {content, path} of the vault's AGENTS.md when it reads as UTF-8 text;
// nothing when it is missing or unreadable, or resolves (through a link) to a
// place outside the vault.
std::optional<Json> agent_instructions(const std::string& vault);

// Tags, folders, note count, the 20 most recent notes and config/agents.md
// (left out, like AGENTS.md, when a link leads it out of the vault). Errors:
// the walk's, "read note" for a note that cannot be read, "stat note" for a
// note whose metadata cannot be read (each reported only when the rest of
// the walk lists cleanly, see finish_walk).
[[nodiscard]] Expected<Json> vault_context(const std::string& vault);

}  // namespace server
