// Calls on the open handles of files and folders that the Windows file system
// (fs_windows.cpp) is built from: errors, final names, metadata, opening an
// entry relative to its open folder, deleting by handle, listing and removing
// a tree. Seen only by the *_windows.cpp files of this folder.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vault_core/platform/error.h"
#include "vault_core/platform/fs.h"

namespace platform {

// Every file and folder is opened sharing read, write and delete access:
// notes stay open to the user's other programs.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes a note keeps when it is replaced (set_permissions): not the
// read-only attribute, which the store refuses to write through anyway.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The Win32 error `error` as a failed result.
std::unexpected<std::error_code> fail(DWORD error);

// The portable is-a-directory error.
std::unexpected<std::error_code> is_a_directory();

// The error of a failed native call: the Win32 error the status stands for,
// except a folder where a file was required, which has no Win32 error of its
// own (it reads "access denied" there).
std::unexpected<std::error_code> status_error(NTSTATUS status);

// A handle closed when it goes out of scope, unless released.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  void reset() {
    if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// --- Names and metadata -----------------------------------------------------

// True when `h` is a file or folder on a disk, false for a device or a pipe.
[[nodiscard]] Result<bool> on_disk(HANDLE h);

// The final name of an open handle, in the extended-length form. A handle
// that is no file on a disk (a device, a pipe) has none: it is not a regular
// file.
[[nodiscard]] Result<std::wstring> final_path(HANDLE h);

// The metadata of an open handle. A reparse point is a symlink only when the
// handle was opened on it without following it and it is a link.
[[nodiscard]] Result<FileInfo> handle_info(HANDLE h);

// The identity of the open file or folder: its volume and file number.
[[nodiscard]] Result<FileId> file_id(HANDLE h);

// --- Opening ----------------------------------------------------------------

struct Opened {
  Handle handle;
  bool created = false;
};

// NtCreateFile of `name` relative to the folder `root`, for synchronous
// input and output, sharing everything.
[[nodiscard]] Result<Opened> open_relative(HANDLE root, std::wstring_view name, ACCESS_MASK access,
                                           ULONG disposition, ULONG options);

// Opens the entry `name` of `dir` with NtCreateFile. The entry itself is
// opened first; a link in its place is refused with
// ERROR_CANT_RESOLVE_FILENAME or, with Links::follow and an existing entry,
// opened through. Any other reparse point is opened normally and must be the
// same file. A new entry is never made through a link.
[[nodiscard]] Result<Opened> open_entry(HANDLE dir, std::wstring_view name, ACCESS_MASK access, ULONG disposition,
                                        ULONG options, Links links);

// --- Deleting and listing ---------------------------------------------------

// Deletes the open file or folder `h`. With the POSIX semantics of Windows 10
// its name goes at once, even while other programs have it open; without
// them (older systems, FAT volumes, wine) it goes when its last handle is
// closed. A read-only file is deleted too, as a file of a tree being removed
// must go all the same.
[[nodiscard]] Result<void> delete_handle(HANDLE h);

// The next batch of the listing of the folder `h` into `batch`; false at the end.
[[nodiscard]] Result<bool> read_batch(HANDLE h, std::vector<std::uint64_t>& batch, bool restart);

// The type of a listed entry from its attributes; a link's reparse tag is in
// the place of the size of its extended attributes (and wine lists a link to
// a folder without a tag: wine_windows.h).
FileType listed_type(const FILE_FULL_DIR_INFO& e);

// Deletes the entry `name` of the folder `parent` and, when it is a folder
// (not a link to one), everything in it first. Links are removed, never
// followed; an entry that opens as something else than itself is left alone.
[[nodiscard]] Result<void> remove_tree_at(HANDLE parent, std::wstring_view name);

}  // namespace platform
