// The fault-injecting file system of the tests.
#include "tests/support/faulty_fs.h"

#include <algorithm>

namespace {

// Every forwarded call and every name lookup goes to the platform's native file system, so a
// lookup made only to name a call is never itself counted or failed.
platform::FileSystem& native() { return platform::native_fs(); }

}  // namespace

// Rules are kept in the order added, and check returns the first one that matches, so an earlier
// rule for the same op wins. An empty suffix matches every path of that op, since every string
// ends with the empty string.
void FaultyFs::fail(Op op, std::string path_suffix, std::error_code error) {
  rules_.push_back(Rule{op, std::move(path_suffix), error});
}

// Uses find rather than operator[], so asking about an op that was never called gives 0 without
// adding an entry.
int FaultyFs::count(Op op) const {
  const auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

// The call is counted before anything is decided, so failed calls are counted too. Rules are
// consulted first, and the hook runs only for calls no rule failed. A hook therefore sees each
// such call right before it reaches the native file system, which is the moment tests use to act
// on the disk.
std::optional<std::error_code> FaultyFs::check(Op op, const std::string& path) {
  ++counts_[op];
  for (const Rule& rule : rules_) {
    if (rule.op == op && path.ends_with(rule.suffix)) return rule.error;
  }
  return hook ? hook(op, path) : std::nullopt;
}

// When the native file system cannot name the file, "<unnamed>" still gives check a path. Suffix
// rules then match it only if their suffix fits that placeholder.
std::string FaultyFs::name_of(const platform::File& file) {
  return native().final_name(file).value_or("<unnamed>");
}

std::string FaultyFs::name_of(const platform::Dir& dir) { return native().final_name(dir).value_or("<unnamed>"); }

// Joins the folder's final name and the entry with the platform separator, for example "/tmp/x"
// and "n.md" give "/tmp/x/n.md". The entry need not exist yet.
std::string FaultyFs::entry_of(const platform::Dir& dir, std::string_view name) {
#ifdef _WIN32
  return name_of(dir) + "\\" + std::string(name);
#else
  return name_of(dir) + "/" + std::string(name);
#endif
}

platform::Result<platform::FileInfo> FaultyFs::metadata(const std::string& path) {
  // Calls that take a path are named by that path as given, checked, and only then forwarded, so a
  // failed call never touches the disk.
  if (auto e = check(Op::metadata, path)) return std::unexpected(*e);
  return native().metadata(path);
}

platform::Result<std::string> FaultyFs::canonicalize(const std::string& path) {
  if (auto e = check(Op::canonicalize, path)) return std::unexpected(*e);
  return native().canonicalize(path);
}

platform::Result<void> FaultyFs::create_directories(const std::string& path) {
  if (auto e = check(Op::create_directories, path)) return std::unexpected(*e);
  return native().create_directories(path);
}

platform::Result<platform::File> FaultyFs::open_file(const std::string& path, platform::OpenMode mode) {
  if (auto e = check(Op::open_file, path)) return std::unexpected(*e);
  return native().open_file(path, mode);
}

platform::Result<platform::Dir> FaultyFs::open_dir(const std::string& path, platform::DirUse use) {
  if (auto e = check(Op::open_dir, path)) return std::unexpected(*e);
  auto dir = native().open_dir(path, use);
  if (dir) pending_.erase(name_of(*dir));  // a listing given up half way starts afresh
  return dir;
}

platform::Result<void> FaultyFs::rename(const std::string& from, const std::string& to) {
  // Named by the destination, so a suffix rule matches the name being replaced rather than the
  // source.
  if (auto e = check(Op::rename, to)) return std::unexpected(*e);
  return native().rename(from, to);
}

platform::Result<void> FaultyFs::remove_file(const std::string& path) {
  if (auto e = check(Op::remove_file, path)) return std::unexpected(*e);
  return native().remove_file(path);
}

platform::Result<void> FaultyFs::remove_all(const std::string& path) {
  if (auto e = check(Op::remove_all, path)) return std::unexpected(*e);
  return native().remove_all(path);
}

platform::Result<platform::File> FaultyFs::open_at(platform::Dir& dir, std::string_view name, platform::OpenMode mode,
                                                   platform::Links links) {
  if (auto e = check(Op::open_at, entry_of(dir, name))) return std::unexpected(*e);
  return native().open_at(dir, name, mode, links);
}

platform::Result<std::optional<platform::File>> FaultyFs::open_link_target_at(
    platform::Dir& dir, std::string_view name, const std::function<bool(const std::string&)>& inside) {
  // The link itself is checked under Op::open_at, just as a plain open_at would be.
  if (auto e = check(Op::open_at, entry_of(dir, name))) return std::unexpected(*e);
  std::optional<std::string> judged;
  // Wraps the caller's predicate to capture the final name the native call judged, while still
  // returning the caller's verdict.
  auto opened = native().open_link_target_at(dir, name, [&](const std::string& final) {
    judged = final;
    return inside(final);
  });
  // The final_name fault applies only if the native call actually asked the predicate. When it
  // does apply, the opened result is discarded and the injected error is returned.
  if (judged) {
    if (auto e = check(Op::final_name, *judged)) return std::unexpected(*e);
  }
  return opened;
}

platform::Result<platform::Dir> FaultyFs::open_dir_at(platform::Dir& dir, std::string_view name,
                                                      platform::DirUse use) {
  const std::string path = entry_of(dir, name);
  if (auto e = check(Op::open_dir_at, path)) return std::unexpected(*e);
  auto opened = native().open_dir_at(dir, name, use);
  if (opened) pending_.erase(name_of(*opened));
  return opened;
}

platform::Result<platform::FileInfo> FaultyFs::metadata_at(platform::Dir& dir, std::string_view name) {
  if (auto e = check(Op::metadata_at, entry_of(dir, name))) return std::unexpected(*e);
  return native().metadata_at(dir, name);
}

platform::Result<void> FaultyFs::create_dir_at(platform::Dir& dir, std::string_view name) {
  if (auto e = check(Op::create_dir_at, entry_of(dir, name))) return std::unexpected(*e);
  return native().create_dir_at(dir, name);
}

platform::Result<void> FaultyFs::rename_at(platform::Dir& dir, std::string_view from, std::string_view to) {
  // Like rename, this is named by the destination entry.
  if (auto e = check(Op::rename_at, entry_of(dir, to))) return std::unexpected(*e);
  return native().rename_at(dir, from, to);
}

platform::Result<void> FaultyFs::rename_at_if(platform::Dir& dir, std::string_view from, std::string_view to,
                                              std::string_view aside,
                                              const std::function<bool(const platform::FileInfo&)>& accept) {
  if (auto e = check(Op::rename_at_if, entry_of(dir, to))) return std::unexpected(*e);
  return native().rename_at_if(dir, from, to, aside, accept);
}

platform::Result<void> FaultyFs::remove_at(platform::Dir& dir, std::string_view name) {
  if (auto e = check(Op::remove_at, entry_of(dir, name))) return std::unexpected(*e);
  return native().remove_at(dir, name);
}

platform::Result<std::string> FaultyFs::final_name(const platform::File& file) {
  // The native lookup runs first so that the fault can be matched against the real name. With no
  // fault, the native result is returned unchanged, including a native error.
  auto name = native().final_name(file);
  if (auto e = check(Op::final_name, name.value_or("<unnamed>"))) return std::unexpected(*e);
  return name;
}

platform::Result<std::string> FaultyFs::final_name(const platform::Dir& dir) {
  auto name = native().final_name(dir);
  if (auto e = check(Op::final_name, name.value_or("<unnamed>"))) return std::unexpected(*e);
  return name;
}

platform::Result<platform::FileInfo> FaultyFs::file_metadata(platform::File& file) {
  if (auto e = check(Op::file_metadata, name_of(file))) return std::unexpected(*e);
  return native().file_metadata(file);
}

platform::FileContent FaultyFs::after_read(const std::string& name, platform::FileContent content) {
  // The read itself has succeeded, so the bytes are kept and only the metadata becomes the
  // injected error.
  if (auto e = check(Op::read_metadata, name)) content.info = std::unexpected(*e);
  return content;
}

platform::Result<platform::FileContent> FaultyFs::read(platform::File& file, std::size_t limit) {
  const std::string name = name_of(file);
  if (auto e = check(Op::read, name)) return std::unexpected(*e);
  auto content = native().read(file, limit);
  // A native failure is passed through unchanged and never reaches after_read.
  if (!content) return content;
  return after_read(name, std::move(*content));
}

platform::Result<std::optional<platform::FileContent>> FaultyFs::read_cached(platform::File& file,
                                                                             std::size_t limit) {
  const std::string name = name_of(file);
  if (auto e = check(Op::read_cached, name)) return std::unexpected(*e);
  switch (cache) {
    case Cache::native: break;
    // A cold cache answers "nothing in memory" without asking the native file system.
    case Cache::cold: return std::optional<platform::FileContent>();
    case Cache::unknown: return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
  }
  auto content = native().read_cached(file, limit);
  // A native error or a cache miss is returned as is. A hit is a read, so it is counted again as
  // Op::read and read faults apply to it.
  if (!content || !*content) return content;
  if (auto e = check(Op::read, name)) return std::unexpected(*e);
  return std::optional(after_read(name, std::move(**content)));
}

void FaultyFs::prefetch(platform::File& file, std::uint64_t length) {
  // A void hint has no way to report an error, so a fault just skips the native call.
  if (check(Op::prefetch, name_of(file))) return;
  native().prefetch(file, length);
}

platform::Result<void> FaultyFs::write_all(platform::File& file, std::string_view data) {
  if (auto e = check(Op::write, name_of(file))) {
    // A failing write lets the first half reach the disk, for example 10 of 21 bytes, then reports
    // the injected error. If that half write itself fails, the native error is returned instead.
    if (auto half = native().write_all(file, data.substr(0, data.size() / 2)); !half) return half;
    return std::unexpected(*e);
  }
  return native().write_all(file, data);
}

platform::Result<void> FaultyFs::sync(platform::File& file) {
  if (auto e = check(Op::sync, name_of(file))) return std::unexpected(*e);
  return native().sync(file);
}

platform::Result<void> FaultyFs::sync_dir(platform::Dir& dir) {
  if (auto e = check(Op::sync_dir, name_of(dir))) return std::unexpected(*e);
  return native().sync_dir(dir);
}

platform::Result<void> FaultyFs::copy_owner(platform::File& file, platform::Dir& dir, std::string_view name) {
  if (auto e = check(Op::copy_owner, entry_of(dir, name))) return std::unexpected(*e);
  return native().copy_owner(file, dir, name);
}

platform::Result<void> FaultyFs::set_permissions(platform::File& file, platform::Permissions permissions) {
  if (auto e = check(Op::set_permissions, name_of(file))) return std::unexpected(*e);
  return native().set_permissions(file, permissions);
}

platform::Result<void> FaultyFs::truncate(platform::File& file, std::uint64_t size) {
  if (auto e = check(Op::truncate, name_of(file))) return std::unexpected(*e);
  return native().truncate(file, size);
}

platform::Result<void> FaultyFs::close(platform::File& file) {
  // A file that is already closed is neither checked nor counted.
  if (!file.is_open()) return native().close(file);
  if (auto e = check(Op::close, name_of(file))) {
    // The file is still closed natively so the handle is released. The native result is dropped in
    // favour of the injected error.
    static_cast<void>(native().close(file));
    return std::unexpected(*e);
  }
  return native().close(file);
}

platform::Result<std::optional<platform::DirEntry>> FaultyFs::next_entry(platform::Dir& dir) {
  const std::string folder = name_of(dir);
  if (auto e = check(Op::next_entry, folder)) return std::unexpected(*e);
  if (!sorted_listing) return native().next_entry(dir);
  // The pending listing is keyed by the folder's final name, so two open handles to the same
  // folder share one listing.
  auto [it, fresh] = pending_.try_emplace(folder);
  if (fresh) {
    while (true) {
      auto entry = native().next_entry(dir);
      if (!entry) {
        // The partial listing is dropped, so the next call reads the folder again from the native
        // listing.
        pending_.erase(it);
        return std::unexpected(entry.error());
      }
      if (!*entry) break;
      it->second.push_back(std::move(**entry));
    }
    // Sorting in descending order lets pop_back hand out entries in ascending order. For example,
    // b, a, c become c, b, a, and the calls return a, then b, then c.
    std::sort(it->second.begin(), it->second.end(), [](const auto& a, const auto& b) { return a.name > b.name; });
  }
  if (it->second.empty()) {
    // At the end of the listing its entry is erased, so a later walk of the same folder starts
    // fresh.
    pending_.erase(it);
    return std::optional<platform::DirEntry>();
  }
  platform::DirEntry entry = std::move(it->second.back());
  it->second.pop_back();
  return std::optional(std::move(entry));
}

platform::Result<void> FaultyFs::lock(platform::Dir& dir, std::chrono::milliseconds wait) {
  if (auto e = check(Op::lock, name_of(dir))) return std::unexpected(*e);
  return native().lock(dir, wait);
}

FaultyFs::Hook fail_at(std::initializer_list<FaultyFs::Op> ops, std::initializer_list<std::string> paths, int e) {
  // The lists are copied into vectors because the initializer lists do not outlive this call.
  // Paths must match exactly, unlike the suffix rules set with fail.
  return [failing = std::vector<FaultyFs::Op>(ops), targets = std::vector<std::string>(paths), e](
             FaultyFs::Op op, const std::string& path) -> std::optional<std::error_code> {
    const bool hit = std::find(targets.begin(), targets.end(), path) != targets.end() &&
                     std::find(failing.begin(), failing.end(), op) != failing.end();
    return hit ? std::optional(std::error_code(e, std::generic_category())) : std::nullopt;
  };
}
