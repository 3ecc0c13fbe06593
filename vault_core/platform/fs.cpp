// What every platform's file system shares: the operations a platform may
// leave out (their defaults keep every caller correct, only slower), the
// choice between the native file system and a test's replacement, and the
// loop that reads a file.
#include "vault_core/platform/fs.h"

#include <algorithm>

namespace platform {
namespace {

FileSystem* active = nullptr;

}  // namespace

Result<std::optional<FileContent>> FileSystem::read_cached(File&, std::size_t) {
  return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
}

void FileSystem::prefetch(File&, std::uint64_t) {}

FileSystem& fs() { return active != nullptr ? *active : native_fs(); }

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement) : previous_(active) { active = &replacement; }
ScopedFileSystem::~ScopedFileSystem() { active = previous_; }

Result<std::optional<FileContent>> read_file_content(const FileInfo& info, std::size_t limit, const ReadAt& read_at) {
  FileContent content{.bytes = {}, .info = info};
  std::size_t used = 0;
  const std::size_t expected = static_cast<std::size_t>(std::min<std::uint64_t>(info.size, SIZE_MAX - 1));
  std::size_t room = std::min(limit, std::max<std::size_t>(expected + 1, 4096));
  while (used < limit) {
    if (used == room) room = std::min(limit, std::max<std::size_t>(used * 2, used + 4096));
    Result<std::optional<std::size_t>> n = std::optional<std::size_t>();
    content.bytes.resize_and_overwrite(room, [&](char* data, std::size_t) {
      n = read_at(data + used, room - used, used);
      return used + (n && *n ? **n : 0);
    });
    if (!n) return std::unexpected(n.error());
    if (!*n) return std::optional<FileContent>();
    if (**n == 0) break;
    used += **n;
    if (used < room && used == expected) break;
  }
  return std::optional(std::move(content));
}

}  // namespace platform
