// The vault registry, the active vault and the path arguments of the tools.
#include "server/vault_paths.h"

#include <chrono>
#include <exception>
#include <utility>

#include "server/tool_args.h"
#include "vault_core/app_config/app_config.h"
#include "vault_core/platform/env.h"
#include "vault_core/platform/fs.h"
#include "vault_core/platform/process.h"
#include "vault_core/unicode/unicode.h"
#include "vault_core/vault/file.h"

namespace server {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Every failure of read_registry carries this prefix with the specific detail appended, for
// example "not an object" or the library's message with its tag removed.
std::unexpected<std::string> registry_read_error(std::string_view detail) {
  return std::unexpected("Could not read tarnel vault registry: " + std::string(detail));
}

// A JSON library message without its "[json.exception.name.id] " tag.
std::string library_message(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with('[')) {
    if (const auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

// The sibling temporary file of `file`: its extension replaced by "{pid}.tmp".
std::string temp_path(const std::string& file) {
  // The cut position is found by pointer difference, so this relies on final_component returning a
  // view into `file`. When there is no final component, `end` stays at the full size and the
  // suffix is appended to the whole text.
  std::size_t end = file.size();
  if (const auto name = paths::final_component(file)) {
    const auto start = static_cast<std::size_t>(name->data() - file.data());
    const std::size_t dot = name->rfind('.');
    // A dot at position 0 is not treated as an extension. With process id 42, "/cfg/vaults.json"
    // becomes "/cfg/vaults.42.tmp" and "/cfg/.reg" becomes "/cfg/.reg.42.tmp".
    end = dot != std::string_view::npos && dot > 0 ? start + dot : start + name->size();
  }
  return file.substr(0, end) + "." + std::to_string(platform::process_id()) + ".tmp";
}

// How long a registration waits for another server process that is writing
// the registry; the read, the change and the rename take milliseconds.
constexpr std::chrono::milliseconds kRegistryLockWait{5000};

// The lock that serialises the registry's read, change and rename between
// server processes: an exclusive lock on the folder of `file`, held while the
// returned folder is open. The desktop application does not take it; it
// replaces the registry whole, and the last rename wins.
Expected<platform::Dir> lock_registry(const std::string& file) {
  // A file with no parent folder is locked through ".". The folder is created first because it
  // must exist before it can be opened and locked.
  const auto parent = paths::parent_path(file);
  const std::string folder = parent && !parent->empty() ? std::string(*parent) : std::string(".");
  if (auto r = platform::fs().create_directories(folder); !r) {
    return std::unexpected("Failed to create " + unicode::lossy_utf8(folder) + ": " + r.error().message());
  }
  auto dir = platform::fs().open_dir(folder, platform::DirUse::reach);
  // A failure to open the folder and a wait that runs out both end up here and are reported as a
  // failure to write the registry file.
  platform::Result<void> locked = dir ? platform::fs().lock(*dir, kRegistryLockWait) : std::unexpected(dir.error());
  if (!locked) return std::unexpected("Failed to write " + unicode::lossy_utf8(file) + ": " + locked.error().message());
  return std::move(*dir);
}

// The pointer refers into `entry` and is valid only while that entry is neither changed nor
// destroyed. Null means the entry is not an object or has no string "path", and callers skip such
// entries.
const std::string* entry_path(const Json& entry) {
  if (!entry.is_object()) return nullptr;
  const auto it = entry.find("path");
  return it != entry.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A label that is not blank after trimming wins. Otherwise the last component of `root` is used,
// so root "/home/u/Notes" with label "  " is labelled "Notes". When there is no last component,
// the key is used.
std::string new_entry_label(const std::string& root, const std::optional<std::string>& label, const std::string& key) {
  if (label) {
    const std::string_view trimmed = unicode::trim(*label);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (const auto name = paths::final_component(root)) return unicode::lossy_utf8(*name);
  return key;
}

}  // namespace

// Backslashes become slashes and trailing slashes are dropped, but a lone "/" is kept. For
// example, "C:\Notes\" becomes "C:/Notes".
std::string registry_path_key(std::string_view path) {
  std::string key = unicode::lossy_utf8(path);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// Trailing separators are stripped and the comparison ignores case. The character after the prefix
// must be a separator, so "/a/Notes/sub" is inside "/a/notes" but "/a/notes2" is not. Equal paths
// are not nested, and "/" strips to empty, so it never counts as containing anything.
bool registry_key_nested(std::string_view parent, std::string_view child) {
  const auto strip = [](std::string_view s) {
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
    return s;
  };
  parent = strip(parent);
  child = strip(child);
  if (parent.empty() || child.empty() || parent == child) return false;
  const std::string p = unicode::to_lower(parent);
  const std::string c = unicode::to_lower(child);
  return c.size() > p.size() && c.starts_with(p) && (c[p.size()] == '/' || c[p.size()] == '\\');
}

Expected<Json> read_registry(const std::string& file) {
  auto opened = platform::fs().open_file(file, platform::OpenMode::read);
  // An open failure flows into `bytes`, so open and read errors are handled by a single check.
  auto bytes = opened ? platform::fs().read(*opened) : std::unexpected(opened.error());
  if (!bytes) {
    if (platform::is_not_found(bytes.error())) {
      // A registry that does not exist yet reads as an empty one with no active vault. Any other
      // read failure is an error.
      return Json{{"active_vault", nullptr}, {"hidden_defaults", Json::array()}, {"vaults", Json::array()}};
    }
    return registry_read_error(bytes.error().message());
  }
  const std::string& text = bytes->bytes;
  // The parser would skip a byte-order mark; the registry format does not allow one.
  if (text.starts_with(kByteOrderMark)) {
    return registry_read_error("parse error at line 1, column 1: unexpected byte-order mark");
  }
  // The depth check runs on the raw text before it reaches the parser.
  if (json_nesting_too_deep(text)) return registry_read_error("parse error: nesting deeper than 127 levels");
  Json registry;
  try {
    registry = Json::parse(text);
  } catch (const Json::exception& e) {  // parse errors, and numbers out of range
    return registry_read_error(library_message(e));
  }
  // The parser takes a NUL byte for the end of its input, so a value it
  // accepted may be followed by one; the text after it would be dropped
  // without a word, and lost on the next rewrite.
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < nul; ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return registry_read_error("parse error at line " + std::to_string(line) + ", column " +
                               std::to_string(nul - line_start + 1) + ": unexpected NUL byte");
  }
  if (!registry.is_object()) return registry_read_error("not an object");
  // `operator[]` adds a missing member. Afterwards both lists are always arrays that callers can
  // iterate, even when the file held something else under these names.
  for (const char* name : {"vaults", "hidden_defaults"}) {
    Json& member = registry[name];
    if (!member.is_array()) member = Json::array();
  }
  return registry;
}

Expected<void> write_registry(const std::string& file, const Json& registry) {
  if (const auto parent = paths::parent_path(file); parent && !parent->empty()) {
    const std::string folder(*parent);
    if (auto r = platform::fs().create_directories(folder); !r) {
      return std::unexpected("Failed to create " + unicode::lossy_utf8(folder) + ": " + r.error().message());
    }
  }
  std::string bytes;
  try {
    // The strict handler makes string text that is not valid UTF-8 throw instead of being written
    // out, and that case is reported as a serialization failure.
    bytes = registry.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return std::unexpected("Failed to serialize the vault registry: " + library_message(e));
  }
  bytes += '\n';
  // Writing a sibling and renaming it over the registry means a failure at
  // any point leaves the old registry whole.
  const std::string temp = temp_path(file);
  const auto fail = [&](const std::string& path, const std::error_code& error) {
    return std::unexpected("Failed to write " + unicode::lossy_utf8(path) + ": " + error.message());
  };
  const auto parent = paths::parent_path(file);
  auto folder = platform::fs().open_dir(parent && !parent->empty() ? std::string(*parent) : ".", platform::DirUse::reach);
  if (!folder) return fail(temp, folder.error());
  const auto written = vault::replace_file(*folder, paths::final_component(file).value_or(""),
                                           paths::final_component(temp).value_or(""), bytes, std::nullopt);
  // A failure in the rename step is reported against the registry file itself. A failure in any
  // earlier step is reported against the temporary sibling.
  if (!written) return fail(written.error().step == vault::ReplaceStep::rename ? file : temp, written.error().error);
  return {};
}

// A missing, non-string or blank "active_vault" reads as no active vault. A stored value is
// returned trimmed.
Expected<std::optional<std::string>> registry_active_vault() {
  const auto location = app_config::config_read_path(kRegistryFileName);
  if (!location) return std::unexpected(location.error());
  const auto registry = read_registry(*location);
  if (!registry) return std::unexpected(registry.error());
  const auto it = registry->find("active_vault");
  if (it != registry->end() && it->is_string()) {
    const std::string_view trimmed = unicode::trim(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

Expected<Json> register_vault(const std::string& root, const std::optional<std::string>& label) {
  // The registry is read from the read location but locked and written at the write location, so
  // these two may be different files.
  const auto read_location = app_config::config_read_path(kRegistryFileName);
  if (!read_location) return std::unexpected(read_location.error());
  const auto write_location = app_config::config_write_path(kRegistryFileName);
  if (!write_location) return std::unexpected(write_location.error());
  // Another server process may be registering too: it reads and writes
  // under the same lock, so neither loses the other's entry.
  const auto lock = lock_registry(*write_location);
  if (!lock) return std::unexpected(lock.error());
  auto registry = read_registry(*read_location);
  if (!registry) return std::unexpected(registry.error());

  const std::string key = registry_path_key(root);
  Json& vaults = (*registry)["vaults"];
  // Every entry is checked for nesting before a duplicate is returned.
  const Json* duplicate = nullptr;
  // All entries are checked before an exact duplicate is returned, so an entry that is nested with
  // the new path refuses the registration even when a duplicate is present as well. A duplicate is
  // matched by exact key, after registry_path_key.
  for (const Json& entry : vaults) {
    const std::string* path = entry_path(entry);
    if (path == nullptr) continue;
    const std::string entry_key = registry_path_key(*path);
    if (entry_key == key) {
      if (duplicate == nullptr) duplicate = &entry;
      continue;
    }
    if (registry_key_nested(entry_key, key) || registry_key_nested(key, entry_key)) {
      return std::unexpected("Vault path is inside registered vault or contains one: " + unicode::lossy_utf8(root));
    }
  }
  // An existing entry is returned as stored. The given label is ignored and nothing is written.
  if (duplicate != nullptr) return *duplicate;

  Json entry = Json::object();
  entry["label"] = new_entry_label(root, label, key);
  entry["path"] = unicode::lossy_utf8(root);
  // `vaults` is a reference into `*registry`, so this push is part of the registry that gets
  // written. On success, the caller receives a copy of the new entry.
  vaults.push_back(entry);
  if (auto r = write_registry(*write_location, *registry); !r) return std::unexpected(r.error());
  return entry;
}

Expected<std::vector<std::string>> active_vaults(const ToolService& service) {
  // The order of precedence is the session vault, then a non-blank VAULT_PATH, then the registry's
  // active vault. Every successful return holds exactly one path, which lets callers take front()
  // without further checks.
  if (service.session_vault) return std::vector<std::string>{*service.session_vault};
  if (const auto value = platform::snapshot_lookup(service.env, "VAULT_PATH")) {
    const std::string_view trimmed = unicode::trim(*value);
    if (!trimmed.empty()) return std::vector<std::string>{std::string(trimmed)};
  }
  auto registered = registry_active_vault();
  if (!registered) return std::unexpected(registered.error());
  if (*registered) return std::vector<std::string>{std::move(**registered)};
  return std::unexpected("VAULT_PATH is required. Open a vault in tarnel before starting MCP tools.");
}

Expected<std::optional<std::string>> vault_path_arg(const ToolService& service,
                                                                      const Json& arguments) {
  // An absent or blank "vaultPath" means the default vault should be used. A given one must equal
  // an active vault exactly after trimming, so "/v/" does not match "/v".
  const auto given = optional_text_arg(arguments, "vaultPath");
  if (!given) return std::nullopt;
  const std::string_view trimmed = unicode::trim(*given);
  if (trimmed.empty()) return std::nullopt;
  const auto vaults = active_vaults(service);
  if (!vaults) return std::unexpected(vaults.error());
  for (const std::string& vault : *vaults) {
    if (vault == trimmed) return vault;
  }
  return std::unexpected("Vault is not active in tarnel: " + std::string(trimmed));
}

Expected<std::string> write_vault(const ToolService& service, const Json& arguments) {
  auto chosen = vault_path_arg(service, arguments);
  if (!chosen) return std::unexpected(chosen.error());
  if (*chosen) return std::move(**chosen);
  auto vaults = active_vaults(service);
  if (!vaults) return std::unexpected(vaults.error());
  // The note path argument is only checked when no vault was named. When a vault is named
  // explicitly, it is returned above without that check.
  if (auto path = note_path_arg(arguments); !path) return std::unexpected(path.error());
  // A path outside the vault is refused later by the note operation itself.
  // cppcheck-suppress returnStdMoveLocal ; the element is moved out, not the local
  return std::move(vaults->front());
}

Expected<std::string> resolve_note_path(const Json& arguments, const std::string& vault_root,
                                                          paths::PathSyntax syntax) {
  auto path = note_path_arg(arguments);
  if (!path) return path;
  // Only an absolute path strictly inside the root is shortened, so root "/v" with "/v/a/b.md"
  // gives "a/b.md". Relative paths and absolute paths outside the root come back unchanged.
  if (paths::is_absolute_path(*path, syntax) && paths::strictly_inside(vault_root, *path, syntax)) {
    if (auto rest = paths::relative_remainder(vault_root, *path, syntax)) return std::move(*rest);
  }
  return path;
}

Expected<std::string> target_path(const ToolService& service, const Json& arguments,
                                                    paths::PathSyntax syntax) {
  // An absent "path" counts as empty text and is joined to the chosen vault. An absolute path is
  // returned without consulting the active vaults at all.
  const std::string path = optional_text_arg(arguments, "path").value_or(std::string());
  if (paths::is_absolute_path(path, syntax)) return path;
  const auto vaults = active_vaults(service);
  if (!vaults) return std::unexpected(vaults.error());
  const auto chosen = vault_path_arg(service, arguments);
  if (!chosen) return std::unexpected(chosen.error());
  return paths::join_normalize(*chosen ? **chosen : vaults->front(), path, syntax);
}

// --- Registration: attach and clone ------------------------------------------

Expected<Json> attach_vault_folder(const std::string& path, const std::optional<std::string>& label) {
  const std::string trimmed(unicode::trim(path));
  if (trimmed.empty()) return std::unexpected("path is required");
  // The checks run in order: blank, not absolute, no metadata, not a directory. Only then is the
  // path canonicalized, and it is registered in its display form.
  if (!paths::is_absolute_path(trimmed)) return std::unexpected("path must be an absolute path");
  constexpr const char* kNotAccessible = "Vault folder is not an accessible directory: ";
  auto info = platform::fs().metadata(trimmed);
  if (!info) return std::unexpected(kNotAccessible + info.error().message());
  if (info->type != platform::FileType::directory) {
    return std::unexpected(kNotAccessible + trimmed + " is not a directory");
  }
  auto canonical = platform::fs().canonicalize(trimmed);
  if (!canonical) return std::unexpected(kNotAccessible + canonical.error().message());
  return register_vault(paths::display_path(unicode::lossy_utf8(*canonical)), label);
}

Expected<Json> clone_vault_repository(const std::string& remote_url,
                                                        const std::string& destination_path,
                                                        const std::optional<std::string>& label) {
  const std::string url(unicode::trim(remote_url));
  if (url.empty()) return std::unexpected("remoteUrl is required");
  const std::string destination(unicode::trim(destination_path));
  if (destination.empty()) return std::unexpected("destinationPath is required");
  if (!paths::is_absolute_path(destination)) return std::unexpected("destinationPath must be an absolute path");
  // Any existing entry at the destination, of whatever file type, refuses the clone.
  if (platform::fs().metadata(destination)) return std::unexpected("Clone destination already exists: " + destination);
  const auto parent = paths::parent_path(destination);
  if (!parent || parent->empty()) return std::unexpected("Clone destination has no parent: " + destination);
  const std::string parent_text(*parent);
  if (auto made = platform::fs().create_directories(parent_text); !made) {
    return std::unexpected("Failed to create " + parent_text + ": " + made.error().message());
  }
  const auto name = paths::final_component(destination);
  const std::string folder_name = name ? unicode::lossy_utf8(*name) : std::string("tarnel-clone");
  // The clone is made in a dot-prefixed sibling whose name ends in the process id, and it is
  // renamed onto the destination only after git succeeds. For example, destination "/home/u/Notes"
  // clones into a hidden "/home/u/.Notes…-{pid}" folder.
  const std::string clone_folder =
      paths::join_path(parent_text, "." + folder_name + ".tarnel-clone-" + std::to_string(platform::process_id()));
  auto discard_clone = [&] { (void)platform::fs().remove_all(clone_folder); };
  // This first removal clears any leftover folder with the same name before git runs.
  discard_clone();

  // "--" stops git from reading the URL as an option. The environment turns off terminal and
  // askpass prompts, so a remote that asks for credentials fails instead of waiting.
  auto run = platform::run_process("git", {"clone", "--", url, clone_folder},
                                   {{"GIT_TERMINAL_PROMPT", "0"}, {"SSH_ASKPASS_REQUIRE", "never"}});
  if (!run) {
    discard_clone();
    return std::unexpected("Could not start git clone: " + run.error().message());
  }
  // `exit_code` is optional and an empty optional compares unequal to 0, so an end by a signal
  // also counts as a failure here.
  if (run->exit_code != 0) {
    std::string detail(unicode::trim(unicode::lossy_utf8(run->stderr_bytes)));
    if (detail.empty()) {
      // Part of the contract, as agents see it and tests pin it: "exit code
      // Some(128)" for a normal exit with code 128, "exit code None" for an
      // end by a signal.
      detail = run->exit_code ? "exit code Some(" + std::to_string(*run->exit_code) + ")" : "exit code None";
    }
    discard_clone();
    return std::unexpected("Git clone failed: " + detail);
  }
  // The clone folder is removed on every failure path. A destination that appeared after the
  // earlier check makes this rename fail.
  if (auto moved = platform::fs().rename(clone_folder, destination); !moved) {
    discard_clone();
    return std::unexpected("Failed to move the clone into place: " + moved.error().message());
  }
  // Unlike attach_vault_folder, the destination is registered as given rather than canonicalized.
  return register_vault(destination, label);
}

}  // namespace server
