/*
 * Maps an error code to its fixed text with one switch; RunError::what() and the fatal report both
 * take their wording from here. The views point at string literals, so they stay valid for the
 * whole run and what() can hand out their data() as a C string.
 */
#include "errors/error_messages.h"

#include "errors/run_error.h"

namespace tamrik {

std::string_view errorMessageText(int code) {
  switch (code) {
    case kIllegalFunctionCall: return "Illegal function call";
    case kOutOfMemory: return "Out of memory";
    case kOutOfStringSpace: return "Out of string space";
    case kDeviceTimeout: return "Device timeout";
    case kDeviceFault: return "Device fault";
    case kOutOfPaper: return "Out of paper";
    case kBadFileNameOrNumber: return "Bad file name or number";
    case kFileNotFound: return "File not found";
    case kBadFileMode: return "Bad file mode";
    case kFileAlreadyOpen: return "File already open";
    case kDeviceIoError: return "Device I/O error";
    case kDiskFull: return "Disk full";
    case kInputPastEndOfFile: return "Input past end of file";
    case kBadFileName: return "Bad file name";
    case kTooManyFiles: return "Too many files";
    case kDeviceUnavailable: return "Device unavailable";
    case kPermissionDenied: return "Permission denied";
    case kDiskNotReady: return "Disk not ready";
    case kDiskMediaError: return "Disk-media error";
    case kPathFileAccessError: return "Path/File access error";
    case kPathNotFound: return "Path not found";
    case kStringSpaceCorrupt: return "String space corrupt";
    // kUnprintableError (255) has no case of its own and gets its text here, as does a number no
    // enumerator names.
    default: return "Unprintable error";
  }
}

}  // namespace tamrik
