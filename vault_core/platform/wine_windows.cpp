// The allowances of the Windows file system for wine (see wine_windows.h).
#include "vault_core/platform/wine_windows.h"

#include <cstdint>
#include <vector>

#include "vault_core/platform/handle_windows.h"

namespace platform {

// 8192 std::uint64_t give 64 KiB, aligned for the UNICODE_STRING the query writes at the buffer's
// start.
std::optional<std::wstring> object_final_name(HANDLE h) {
  std::vector<std::uint64_t> buffer(8192);
  ULONG length = 0;
  const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  if (NT_SUCCESS(::NtQueryObject(h, static_cast<OBJECT_INFORMATION_CLASS>(1), buffer.data(),
                                 static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t)), &length))) {
    const std::wstring_view object(text->Buffer, text->Length / sizeof(wchar_t));
    if (object.starts_with(L"\\??\\")) return L"\\\\?\\" + std::wstring(object.substr(4));
  }
  return std::nullopt;
}

Result<void> check_is_entry(HANDLE dir, HANDLE h, std::wstring_view name) {
  auto folder = final_path(dir);
  if (!folder) return std::unexpected(folder.error());
  auto entry = final_path(h);
  if (!entry) return std::unexpected(entry.error());
  // A separator is added unless the folder's name already ends in one, as a volume root's does.
  if (folder->back() != L'\\') *folder += L'\\';
  *folder += name;
  // Compared ordinally, ignoring case; the entry passes only when both whole names match.
  if (::CompareStringOrdinal(entry->data(), static_cast<int>(entry->size()), folder->data(),
                             static_cast<int>(folder->size()), TRUE) != CSTR_EQUAL) {
    return fail(ERROR_CANT_RESOLVE_FILENAME);
  }
  return {};
}

bool is_untagged_reparse_point(const FILE_FULL_DIR_INFO& e) {
  // EaSize holds the reparse tag of a listed reparse point, so zero means no tag.
  return (e.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && e.EaSize == 0;
}

Result<void> refuse_read_only(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(h, &data)) return last_system_error();
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return fail(ERROR_ACCESS_DENIED);
  return {};
}

}  // namespace platform
