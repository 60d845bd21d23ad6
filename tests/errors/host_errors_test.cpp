#include "errors/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace tamrik {
namespace {

TEST(HostCauses, EachErrnoInPlainWordsBesideItsNumber) {
  const struct {
    int error;
    bool directoryExists;
    FileStep step;
    int number;
    const char* text;
  } cases[] = {
      {ENOENT, false, FileStep::kOpenInput, kPathNotFound, "no such directory"},
      {ENOENT, true, FileStep::kOpenInput, kFileNotFound, "no such file"},
      {ENOTDIR, true, FileStep::kOpenAppend, kPathNotFound, "not a directory"},
      {EROFS, true, FileStep::kOpenAppend, kPermissionDenied, "read-only file system"},
      {EACCES, true, FileStep::kOpenInput, kPathFileAccessError, "permission denied for user bbs"},
      {EPERM, true, FileStep::kReadWrite, kPathFileAccessError,
       "not permitted for user bbs (an immutable or append-only file?)"},
      {EISDIR, true, FileStep::kOpenAppend, kPathFileAccessError, "not a regular file"},
      {ENOSPC, true, FileStep::kReadWrite, kDiskFull, "disk full"},
      {EDQUOT, true, FileStep::kReadWrite, kDiskFull, "disk quota exceeded"},
      {EIO, true, FileStep::kReadWrite, kDeviceIoError, "input/output error"},
      {EMFILE, true, FileStep::kOpenOutput, kTooManyFiles, "too many open files"},
      {ENOMEM, true, FileStep::kReadWrite, kOutOfMemory, "out of memory"},
      {ENXIO, true, FileStep::kOpenInput, kDeviceUnavailable, "no such device"},
      {ENAMETOOLONG, true, FileStep::kOpenInput, kFileNotFound, "name too long"},
      {ELOOP, true, FileStep::kOpenInput, kFileNotFound, "too many levels of links"},
      // Any other: the host's own words, in small letters.
      {ESTALE, true, FileStep::kReadWrite, kPathFileAccessError, "stale file handle"},
      {E2BIG, true, FileStep::kReadWrite, kPathFileAccessError, "argument list too long"},
      {ELIBSCN, true, FileStep::kReadWrite, kPathFileAccessError, ".lib section in a.out corrupted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const RunError error =
        hostFailure(c.step, -c.error, {Subsystem::kTextFile, 1}, c.directoryExists);
    EXPECT_EQ(error.code(), c.number);
    EXPECT_EQ(causeText(error.cause(), error.hostErrno(), "bbs"), c.text);
  }
}

TEST(HostCauses, WhatOnlyTamrikCanTell) {
  EXPECT_EQ(causeText(HostCause::kNone, 0, "bbs"), "");
  EXPECT_EQ(causeText(HostCause::kLockedByOther, 0, "bbs"), "locked by another program");
  EXPECT_EQ(causeText(HostCause::kRefusedLink, 0, "bbs"),
            "refused link (another user's, to what it does not own)");
  EXPECT_EQ(causeText(causeOf(HostFailure::kPathNotFound), 0, "bbs"), "no such directory");
  EXPECT_EQ(causeText(causeOf(HostFailure::kOther), 0, "bbs"), "");
  EXPECT_EQ(causeText(HostCause::kOther, 0, "bbs"), "") << "no number, no host's words";
}

}  // namespace
}  // namespace tamrik
