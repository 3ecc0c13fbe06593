// Where wine, which runs the Windows tests on this machine, differs from
// Windows, and what the Windows file system does about it: seven places, each
// named with the test (tests/windows) that shows it under wine. Each allowance
// is harmless on Windows. Seen only by the *_windows.cpp files of this folder.
//
// Five allowances live here. The other two places are fallbacks that Windows
// needs as well, where older systems and FAT volumes lack the POSIX semantics
// of Windows 10, and wine lacks them too; under wine only the fallback runs:
//   6. rename_at (fs_windows.cpp) replaces a note with the classic rename,
//      whose "access denied" (5) for a note held open without delete sharing
//      the store retries. Shown by
//      WindowsSaveRetry.ANoteHeldByAnotherProcessIsRetriedThenReported.
//   7. delete_handle (handle_windows.cpp) deletes when the last handle is
//      closed. Shown by WindowsFinalNames.PathsLongerThanMaxPathWork (its
//      remove_all) and WineUnixLinks.RemovingATreeNeverDeletesWhatALinkLeadsTo.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vault_core/platform/error.h"

namespace platform {

// 1. Wine cuts a path longer than a UNICODE_STRING holds short, and so names
// another file: no path or name of more characters than this is handed to
// the system; it fails with ERROR_FILENAME_EXCED_RANGE first.
// Shown by WindowsFinalNames.PathsLongerThanMaxPathWork.
constexpr std::size_t kMaxPathCharacters = 32767;

// 2. Wine answers "more data" to GetFinalPathNameByHandleW for a name longer
// than MAX_PATH, whatever the buffer. The object's own name, which wine gives
// in the "\??\C:\" form, is the same name: final_path takes it then, in the
// extended-length form; nothing when the object's name is in no such form.
// Shown by WindowsFinalNames.PathsLongerThanMaxPathWork.
std::optional<std::wstring> object_final_name(HANDLE h);

// 3. Wine opens through a Unix symbolic link even when told not to
// (FILE_OPEN_REPARSE_POINT), and deletes what it leads to. Where a link must
// not be followed, the object opened is checked to be the entry itself: this
// fails with ERROR_CANT_RESOLVE_FILENAME (as Windows fails a link it cannot
// resolve) unless the final name of `h` is the final name of the folder `dir`
// and the entry's `name`. Shown by
// WineUnixLinks.OpeningWithoutFollowingRefusesWhatWineOpensThrough and
// WineUnixLinks.RemovingATreeNeverDeletesWhatALinkLeadsTo.
[[nodiscard]] Result<void> check_is_entry(HANDLE dir, HANDLE h, std::wstring_view name);

// 4. Wine lists a Unix link to a folder as a reparse point without a tag:
// true for such a listed entry, which listed_type counts as a link. Shown by
// WineUnixLinks.OpeningWithoutFollowingRefusesWhatWineOpensThrough (its
// listing) and WineUnixLinks.TheWalkEntersNoLinkedFolderAndReadsNothingOutside.
bool is_untagged_reparse_point(const FILE_FULL_DIR_INFO& e);

// 5. Wine run by root opens a file with the read-only attribute for writing,
// where Windows refuses: ERROR_ACCESS_DENIED when the open file `h` has the
// attribute. Called on every existing file opened for writing. Shown by
// WindowsAttributes.TheReadOnlyAttributeAndTheAttributesANoteKeeps.
[[nodiscard]] Result<void> refuse_read_only(HANDLE h);

}  // namespace platform
