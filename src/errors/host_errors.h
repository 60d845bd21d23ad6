// The one place where the host's errno values become error numbers.
#pragma once

#include "errors/run_error.h"

namespace tamrik {

// What a failed host call amounts to, in the terms of the DOS services the
// error numbers were made for.
enum class HostFailure {
  kFileNotFound,
  kPathNotFound,
  kAccessDenied,
  kLockedByOther,   // another process's lock refused it
  kWriteProtected,
  kDiskFull,
  kIoError,
  kDeviceUnavailable,
  kTooManyOpenFiles,
  kOutOfMemory,
  kOther,
};

// ENOENT depends on whether the directory that should hold the file exists.
HostFailure classifyErrno(int error, bool directoryExists = true);

// The file operation that met the failure; each maps some failures its own
// way.
enum class FileStep {
  kOpenInput,
  kOpenOutput,
  kCreate,
  kOpenAppend,
  kReadWrite,  // reading, writing, seeking, syncing, cutting, closing
};

int errorNumberFor(FileStep step, HostFailure failure);

// Raises the error number of a failed host call, given its negated errno.
[[noreturn]] void raiseHostFailure(FileStep step, int negatedErrno, FailureLocation where,
                                   bool directoryExists = true);

}  // namespace tamrik
