// The handle-level calls of the Windows file system: NtCreateFile relative to
// an open folder, GetFinalPathNameByHandleW, the file information classes for
// metadata, deletion and listing.
#include "vault_core/platform/handle_windows.h"

#include "vault_core/platform/wine_windows.h"

namespace platform {
namespace {

// The NTSTATUS that status_error turns into the portable is-a-directory error rather than the
// Win32 error it would otherwise map to.
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
// 100 ns steps between 1601-01-01 and 1970-01-01 UTC.
constexpr std::int64_t kEpochDifference = 116444736000000000;

// Whole seconds (rounded down) and nanoseconds since 1970 of a FILETIME.
void set_mtime(FileInfo& info, const FILETIME& time) {
  // The two 32-bit halves are joined into 100 ns ticks since 1601, then shifted to ticks since
  // 1970; a time before 1970 gives a negative count.
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
      kEpochDifference;
  std::int64_t sec = ticks / 10'000'000;
  std::int64_t rest = ticks % 10'000'000;
  // Division truncates toward zero, so a negative remainder is moved into [0, 10'000'000) by
  // borrowing a second: -15'000'000 ticks give sec -1 and rest -5'000'000, then sec -2 and rest
  // 5'000'000, which is 500'000'000 ns.
  if (rest < 0) {
    rest += 10'000'000;
    --sec;
  }
  info.mtime_sec = sec;
  info.mtime_nsec = static_cast<std::uint32_t>(rest * 100);
}

}  // namespace

std::unexpected<std::error_code> fail(DWORD error) { return std::unexpected(system_error(static_cast<int>(error))); }

std::unexpected<std::error_code> is_a_directory() {
  return std::unexpected(std::make_error_code(std::errc::is_a_directory));
}

std::unexpected<std::error_code> status_error(NTSTATUS status) {
  if (status == kStatusFileIsADirectory) return is_a_directory();
  return fail(::RtlNtStatusToDosError(status));
}

// --- Names and metadata -----------------------------------------------------

Result<bool> on_disk(HANDLE h) {
  ::SetLastError(NO_ERROR);
  // FILE_TYPE_UNKNOWN is also a valid answer, so it counts as an error only when the call set a
  // last error; that is why the last error is cleared first.
  const DWORD type = ::GetFileType(h);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return last_system_error();
  return type == FILE_TYPE_DISK;
}

Result<std::wstring> final_path(HANDLE h) {
  auto disk = on_disk(h);
  if (!disk) return std::unexpected(disk.error());
  if (!*disk) return std::unexpected(make_error_code(Failure::not_regular_file));
  // The buffer starts at MAX_PATH characters and grows to whatever size a call asks for.
  std::wstring name(MAX_PATH, L'\0');
  // The DOS-volume name is tried first; the GUID-volume name is tried only when that fails with
  // ERROR_PATH_NOT_FOUND.
  for (DWORD flags : {FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, FILE_NAME_NORMALIZED | VOLUME_NAME_GUID}) {
    for (;;) {
      const DWORD n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), flags);
      if (n == 0) break;
      // On success the count leaves out the terminating null and is below the buffer size; a count
      // not below it is the size needed, so the buffer is resized and the call repeated.
      if (n < name.size()) {
        name.resize(n);
        return name;
      }
      name.resize(n);
    }
    // A volume without a drive letter is named by its GUID instead.
    if (::GetLastError() != ERROR_PATH_NOT_FOUND) break;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_MORE_DATA) {
    // Only "more data" gets the object-name fallback; when that gives nothing, the original error
    // is reported.
    if (auto name_of_object = object_final_name(h)) return std::move(*name_of_object);
  }
  return fail(error);
}

Result<FileInfo> handle_info(HANDLE h) {
  FileInfo info;
  auto disk = on_disk(h);
  if (!disk) return std::unexpected(disk.error());
  // A device or pipe yields a default FileInfo, with no id, size or time filled in.
  if (!*disk) return info;  // FileType::other
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(h, &data)) return last_system_error();
  info.type = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::directory : FileType::regular;
  info.id = FileId{data.dwVolumeSerialNumber, (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
  info.links = data.nNumberOfLinks;
  // A reparse point becomes a symlink only for a name-surrogate tag; when the tag cannot be read
  // it keeps the directory or regular type.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        IsReparseTagNameSurrogate(tag.ReparseTag)) {
      info.type = FileType::symlink;
    }
  }
  info.read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  set_mtime(info, data.ftLastWriteTime);
  info.permissions.bits = data.dwFileAttributes;
  return info;
}

Result<FileId> file_id(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(h, &data)) return last_system_error();
  return FileId{data.dwVolumeSerialNumber, (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
}

// --- Opening ----------------------------------------------------------------

Result<Opened> open_relative(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG disposition,
                             ULONG options) {
  // The cap keeps the byte length within the USHORT of UNICODE_STRING: 32767 characters are 65534
  // bytes.
  if (name.size() > kMaxPathCharacters) return fail(ERROR_FILENAME_EXCED_RANGE);
  UNICODE_STRING text;
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  text.Buffer = const_cast<PWSTR>(name.data());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  // SYNCHRONIZE is added because synchronous I/O on the handle needs it.
  const NTSTATUS status = ::NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                         kShareAll, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) return status_error(status);
  return Opened{Handle(h), io.Information == FILE_CREATED};
}

Result<Opened> open_entry(HANDLE dir, std::wstring_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
                          Links links) {
  // Following an existing entry needs no check, so it is a single open.
  if (links == Links::follow && disposition == FILE_OPEN) return open_relative(dir, name, access, disposition, options);
  // The entry itself is opened, not what a reparse point leads to; FILE_READ_ATTRIBUTES is added
  // for the tag query below.
  auto opened = open_relative(dir, name, access | FILE_READ_ATTRIBUTES, disposition, options | FILE_OPEN_REPARSE_POINT);
  // An entry this call created cannot be a link, so it is returned unchecked.
  if (!opened || opened->created) return opened;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(opened->handle.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return last_system_error();
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    if (links == Links::refuse) {
      // Only Links::refuse checks the final name, which catches wine opening through a Unix link
      // despite FILE_OPEN_REPARSE_POINT.
      if (auto same = check_is_entry(dir, opened->handle.get(), name); !same) return std::unexpected(same.error());
    }
    return opened;
  }
  const bool link = IsReparseTagNameSurrogate(tag.ReparseTag);
  if (link && links == Links::refuse) return fail(ERROR_CANT_RESOLVE_FILENAME);
  auto before = file_id(opened->handle.get());
  if (!before) return std::unexpected(before.error());
  // The first handle is closed before the second open; the id taken above is what the reopened
  // object must match.
  opened->handle.reset();
  // The reopen uses FILE_OPEN whatever the disposition asked, so an existing link is followed but
  // nothing is created through it.
  auto through = open_relative(dir, name, access, FILE_OPEN, options);
  if (!through || link) return through;
  auto after = file_id(through->handle.get());
  if (!after) return std::unexpected(after.error());
  // A reparse point that is not a link must open as the same file, compared by volume serial and
  // file number.
  if (!(*after == *before)) return fail(ERROR_CANT_RESOLVE_FILENAME);
  return through;
}

// --- Deleting and listing ---------------------------------------------------

Result<void> delete_handle(HANDLE h) {
  constexpr auto kFileDispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);
  constexpr ULONG kDelete = 0x1;
  constexpr ULONG kPosixSemantics = 0x2;
  constexpr ULONG kIgnoreReadOnly = 0x10;
  // POSIX semantics remove the name at once and ignore-read-only lets a read-only file go, in one
  // call; where this class fails, the classic disposition below is tried.
  ULONG flags = kDelete | kPosixSemantics | kIgnoreReadOnly;
  IO_STATUS_BLOCK io{};
  if (NT_SUCCESS(::NtSetInformationFile(h, &io, &flags, sizeof flags, kFileDispositionInformationEx))) return {};
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) return {};
  const DWORD error = ::GetLastError();
  FILE_BASIC_INFO basic{};
  // Clearing the attribute is tried only for access denied on a file that has the read-only
  // attribute; any other failure returns the first error.
  if (error != ERROR_ACCESS_DENIED || !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return fail(error);
  }
  FILE_BASIC_INFO writable{};
  writable.FileAttributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
  // Zero attributes in FILE_BASIC_INFO leave the attributes unchanged, so a file whose only
  // attribute was read-only gets FILE_ATTRIBUTE_NORMAL; the zeroed times likewise stay as they
  // are.
  if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // If the attribute cannot be cleared, the original deletion error is reported.
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &writable, sizeof writable)) return fail(error);
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) return {};
  // The attribute is put back when the second attempt fails, and that attempt's error is returned;
  // a failed restore is ignored.
  const DWORD second = ::GetLastError();
  FILE_BASIC_INFO restore{};
  restore.FileAttributes = basic.FileAttributes;
  ::SetFileInformationByHandle(h, FileBasicInfo, &restore, sizeof restore);
  return fail(second);
}

Result<bool> read_batch(HANDLE h, std::vector<std::uint64_t>& batch, bool restart) {
  // 64 KiB as 8192 std::uint64_t keeps the records 8-byte aligned; the buffer is sized on the
  // first call and reused after.
  if (batch.empty()) batch.resize(64 * 1024 / sizeof(std::uint64_t));
  // The restart class reads the listing from its start; the other continues where the last call
  // ended.
  if (::GetFileInformationByHandleEx(h, restart ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo,
                                     batch.data(), static_cast<DWORD>(batch.size() * sizeof(std::uint64_t)))) {
    return true;
  }
  if (::GetLastError() == ERROR_NO_MORE_FILES) return false;
  return last_system_error();
}

FileType listed_type(const FILE_FULL_DIR_INFO& e) {
  if ((e.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (is_untagged_reparse_point(e) || IsReparseTagNameSurrogate(e.EaSize))) {
    return FileType::symlink;
  }
  return (e.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::directory : FileType::regular;
}

namespace {

// Every name in the folder `h` ("." and ".." left out), with its type.
Result<std::vector<std::pair<std::wstring, FileType>>> list_all(HANDLE h) {
  std::vector<std::pair<std::wstring, FileType>> entries;
  std::vector<std::uint64_t> batch;
  // Only the first batch restarts, so a handle listed before is still read from the beginning.
  for (bool restart = true;; restart = false) {
    auto more = read_batch(h, batch, restart);
    if (!more) return std::unexpected(more.error());
    if (!*more) return entries;
    const auto* bytes = reinterpret_cast<const unsigned char*>(batch.data());
    for (std::size_t offset = 0;;) {
      const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(bytes + offset);
      // FileNameLength is in bytes, and the name has no terminating null.
      const std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") entries.emplace_back(std::wstring(name), listed_type(*e));
      // Records are chained by NextEntryOffset from offset 0; zero marks the last record of the
      // batch.
      if (e->NextEntryOffset == 0) break;
      offset += e->NextEntryOffset;
    }
  }
}

}  // namespace

Result<void> remove_tree_at(HANDLE parent, std::wstring_view name) {
  // Opened without following a reparse point: DELETE and FILE_WRITE_ATTRIBUTES serve
  // delete_handle, FILE_LIST_DIRECTORY the listing.
  auto opened = open_relative(parent, name,
                              DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN,
                              FILE_OPEN_REPARSE_POINT);
  if (!opened) return std::unexpected(opened.error());
  const HANDLE h = opened->handle.get();
  // The check runs before anything is listed or deleted, so an object wine opened through a link
  // is left alone.
  if (auto same = check_is_entry(parent, h, name); !same) return same;
  auto info = handle_info(h);
  if (!info) return std::unexpected(info.error());
  Result<void> result;
  // A link to a folder reads as a symlink here and is deleted itself without being entered.
  if (info->type == FileType::directory) {
    auto entries = list_all(h);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
      auto removed = remove_tree_at(h, entry.first);
      // Every entry is tried; only the first failure is kept.
      if (!removed && result) result = removed;
    }
  }
  // The folder is still deleted after a failed entry, and its own failure is reported only when
  // nothing failed before.
  if (auto deleted = delete_handle(h); !deleted && result) result = deleted;
  return result;
}

}  // namespace platform
