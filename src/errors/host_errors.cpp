#include "errors/host_errors.h"

#include <cerrno>

#include "errors/run_error.h"

namespace tamrik {

HostFailure classifyErrno(int error, bool directoryExists) {
  switch (error) {
    case ENOENT:
      return directoryExists ? HostFailure::kFileNotFound
                             : HostFailure::kPathNotFound;
    case ENOTDIR:
      return HostFailure::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return HostFailure::kAccessDenied;
    case EROFS:
      return HostFailure::kWriteProtected;
    case ENOSPC:
    case EDQUOT:
      return HostFailure::kDiskFull;
    case EIO:
      return HostFailure::kIoError;
    case ENXIO:
    case ENODEV:
      return HostFailure::kDeviceUnavailable;
    case EMFILE:
    case ENFILE:
      return HostFailure::kTooManyOpenFiles;
    case ENOMEM:
      return HostFailure::kOutOfMemory;
    default:
      return HostFailure::kOther;
  }
}

void raiseHostFailure(FileStep step, int negatedErrno, FailureLocation where,
                      bool directoryExists) {
  throw RunError(errorNumberFor(step, classifyErrno(-negatedErrno, directoryExists)), where);
}

int errorNumberFor(FileStep step, HostFailure failure) {
  // The failures a DOS critical error stood for, whatever the operation.
  switch (failure) {
    case HostFailure::kLockedByOther:
    case HostFailure::kWriteProtected:
      return kPermissionDenied;
    case HostFailure::kDiskFull:
      return kDiskFull;
    case HostFailure::kIoError:
      return kDeviceIoError;
    case HostFailure::kDeviceUnavailable:
      return kDeviceUnavailable;
    case HostFailure::kOutOfMemory:
      return kOutOfMemory;
    default:
      break;
  }
  if (failure == HostFailure::kAccessDenied) return kPathFileAccessError;
  switch (step) {
    case FileStep::kOpenInput:
      return failure == HostFailure::kPathNotFound ? kPathNotFound
                                                   : kFileNotFound;
    case FileStep::kOpenOutput:
    case FileStep::kCreate:
      if (failure == HostFailure::kPathNotFound) return kPathNotFound;
      if (failure == HostFailure::kFileNotFound) return kFileNotFound;
      return kTooManyFiles;
    case FileStep::kOpenAppend:
      if (failure == HostFailure::kPathNotFound) return kPathNotFound;
      if (failure == HostFailure::kFileNotFound) return kFileNotFound;
      return kPathFileAccessError;
    case FileStep::kReadWrite:
      return kPathFileAccessError;
  }
  return kPathFileAccessError;
}

}  // namespace tamrik
