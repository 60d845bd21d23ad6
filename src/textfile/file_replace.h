#pragma once

#include <string>
#include <string_view>

#include "textfile/file_system.h"

namespace tamrik {

// Replaces the file at `hostPath` by `bytes` in one step: a new file beside
// it is written, synced and renamed over it, and the rename is synced with
// its directory, so that a failure at any point leaves the old file whole.
// The caller holds the file's lock. The file as it was (`file`) keeps its
// owner, group and permission bits, as far as the running user may give
// them. Raises the error number of the host failure it meets; a name
// beside the file that it did not leave itself raises 75.
void replaceFile(FileSystem& fs, const std::string& hostPath, const FileStatus& file,
                 std::string_view bytes);

}  // namespace tamrik
