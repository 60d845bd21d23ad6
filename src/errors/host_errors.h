// The one place where the host's errno values become error numbers, and
// the causes told beside them in words.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "errors/run_error.h"

struct passwd;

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

// The host's own cause of a failed call, for the lines a sysop reads.
HostCause causeOfErrno(int error, bool directoryExists = true);
// The cause behind a failure a name lookup met.
HostCause causeOf(HostFailure failure);
// A short plain text of a cause: "no such directory", "permission denied
// for user bbs" (`user` names the running user, or for kJournalOwner the
// journal's owner), or the errno's own text.
// Empty for kNone.
std::string causeText(HostCause cause, int hostErrno, std::string_view user);
// The name of the user `uid`, or its number where it has none.
std::string hostUserName(uid_t uid);
// Whether the user `uid` belongs to the group `gid`, as the user and group
// files say (its own group or a further one); false where they cannot be
// read.
bool hostUserInGroup(uid_t uid, gid_t gid);

// The user and group files' calls the two above make, as getpwuid_r(3) and
// getgrouplist(3) take them: a test puts its own in their place.
struct UserDatabaseCalls {
  int (*entryOf)(uid_t uid, passwd* entry, char* buffer, std::size_t size, passwd** found);
  int (*groupsOf)(const char* user, gid_t group, gid_t* groups, int* count);
};
UserDatabaseCalls& userDatabaseCalls();

// The error a failed host call raises, given its negated errno, with its
// cause.
RunError hostFailure(FileStep step, int negatedErrno, FailureLocation where,
                     bool directoryExists = true);
// Raises hostFailure(...).
[[noreturn]] void raiseHostFailure(FileStep step, int negatedErrno, FailureLocation where,
                                   bool directoryExists = true);

}  // namespace tamrik
