/*
 * Turns a failed host call into a RunError that carries two readings of the same errno.
 * classifyErrno folds it into a coarse HostFailure, from which errorNumberFor picks the number for
 * the file step at hand; causeOfErrno keeps a finer HostCause, which causeText can put into words.
 * hostFailure joins the two paths and raiseHostFailure throws the result. The user lookups go
 * through one replaceable table of calls and supply names and group membership.
 */
#include "errors/host_errors.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "errors/run_error.h"

namespace tamrik {

// Several errnos share a failure here: a full disk and an exceeded quota both become kDiskFull.
// One with no case, such as ELOOP, becomes kOther, and errorNumberFor then decides by the step.
HostFailure classifyErrno(int error, bool directoryExists) {
  switch (error) {
    case ENOENT:
      // A missing file and a missing directory give the same errno, so the caller's
      // `directoryExists` has to settle which it was.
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

// Keep this in step with classifyErrno, as hostFailure passes both the same errno. The cases are
// finer here: EACCES and EPERM part into kPermissionDenied and kNotPermitted, where the failure is
// kAccessDenied for both.
HostCause causeOfErrno(int error, bool directoryExists) {
  switch (error) {
    case ENOENT:
      return directoryExists ? HostCause::kNoSuchFile : HostCause::kNoSuchDirectory;
    case ENOTDIR: return HostCause::kNotADirectory;
    case EACCES: return HostCause::kPermissionDenied;
    case EPERM: return HostCause::kNotPermitted;
    case EISDIR: return HostCause::kNotRegularFile;
    case EROFS: return HostCause::kReadOnlyFileSystem;
    case ENOSPC: return HostCause::kDiskFull;
    case EDQUOT: return HostCause::kQuotaExceeded;
    case EIO: return HostCause::kIoError;
    case ENXIO:
    case ENODEV: return HostCause::kNoSuchDevice;
    case EMFILE:
    case ENFILE: return HostCause::kTooManyOpenFiles;
    case ENOMEM: return HostCause::kOutOfMemory;
    case ENAMETOOLONG: return HostCause::kNameTooLong;
    case ELOOP: return HostCause::kTooManyLinks;
    default: return HostCause::kOther;
  }
}

HostCause causeOf(HostFailure failure) {
  switch (failure) {
    case HostFailure::kFileNotFound: return HostCause::kNoSuchFile;
    case HostFailure::kPathNotFound: return HostCause::kNoSuchDirectory;
    case HostFailure::kAccessDenied: return HostCause::kPermissionDenied;
    case HostFailure::kLockedByOther: return HostCause::kLockedByOther;
    case HostFailure::kWriteProtected: return HostCause::kReadOnlyFileSystem;
    case HostFailure::kDiskFull: return HostCause::kDiskFull;
    case HostFailure::kIoError: return HostCause::kIoError;
    case HostFailure::kDeviceUnavailable: return HostCause::kNoSuchDevice;
    case HostFailure::kTooManyOpenFiles: return HostCause::kTooManyOpenFiles;
    case HostFailure::kOutOfMemory: return HostCause::kOutOfMemory;
    // There is no errno here to explain kOther, so it gives kNone, for which causeText returns an
    // empty text.
    case HostFailure::kOther: break;
  }
  return HostCause::kNone;
}

// `user` enters the text of the two permission causes and kJournalOwner only. `hostErrno` matters
// only for kOther, which leaves the switch and goes on to strerror.
std::string causeText(HostCause cause, int hostErrno, std::string_view user) {
  switch (cause) {
    case HostCause::kNone: return "";
    case HostCause::kNoSuchDirectory: return "no such directory";
    case HostCause::kNoSuchDrive: return "no such drive";
    case HostCause::kNoSuchFile: return "no such file";
    case HostCause::kNotADirectory: return "not a directory";
    case HostCause::kReadOnlyFileSystem: return "read-only file system";
    case HostCause::kPermissionDenied:
      return "permission denied for user " + std::string(user);
    case HostCause::kNotPermitted:
      return "not permitted for user " + std::string(user) +
             " (an immutable or append-only file?)";
    case HostCause::kLockedByOther: return "locked by another program";
    case HostCause::kStillBeingWritten: return "still being written by another program";
    case HostCause::kDiskFull: return "disk full";
    case HostCause::kQuotaExceeded: return "disk quota exceeded";
    case HostCause::kNotRegularFile: return "not a regular file";
    case HostCause::kRefusedLink: return "refused link (another user's, to what it does not own)";
    case HostCause::kRefusedHardLink:
      return "refused hard link (more than one name, in a directory others may write)";
    case HostCause::kReplaced: return "replaced by another file while in use";
    case HostCause::kReplacementTaken:
      return "its replacement was taken from under the run and something else put in its place";
    case HostCause::kIoError: return "input/output error";
    case HostCause::kTooManyOpenFiles: return "too many open files";
    case HostCause::kOutOfMemory: return "out of memory";
    case HostCause::kNoSuchDevice: return "no such device";
    case HostCause::kNameTooLong: return "name too long";
    case HostCause::kTooManyLinks: return "too many levels of links";
    case HostCause::kJournalOwner:
      return "undo journal owned by " + std::string(user) + ", not by the list's owner or root";
    case HostCause::kJournalWritable: return "undo journal that others than its owner may write";
    case HostCause::kJournalBroken: return "undo journal not as Tamrik writes one";
    case HostCause::kJournalOtherInbound:
      return "undo journal of another inbound list, or of one its owner may not read";
    case HostCause::kJournalUnsettled:
      return "undo journal that does not fit the list as it is now";
    case HostCause::kOther: break;
  }
  if (hostErrno == 0) return "";
  // The host's own words, in the same small letters as the rest.
  std::string text = std::strerror(hostErrno);
  // Only an ASCII capital is changed: 'I' is 73, and 73 + 32 is 105, 'i'.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

namespace {

// The user file's entry for `uid` into `entry`, its strings in `buffer`;
// false where it has none or cannot be read.
bool userEntry(uid_t uid, passwd& entry, std::vector<char>& buffer) {
  passwd* found = nullptr;
  buffer.resize(4096);
  for (;;) {
    const int rc = userDatabaseCalls().entryOf(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == EINTR) continue;
    // ERANGE means the buffer was too small: it doubles from 4096 bytes, and the last try is with
    // 1048576. After the loop `found` decides, because a user without an entry gives rc 0 and a
    // null `found`.
    if (rc != ERANGE || buffer.size() >= 1024 * 1024) break;
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr;
}

}  // namespace

UserDatabaseCalls& userDatabaseCalls() {
  // One table for the process, handed out by reference, so an exchanged pointer takes effect from
  // the next lookup.
  static UserDatabaseCalls calls{::getpwuid_r, ::getgrouplist};
  return calls;
}

std::string hostUserName(uid_t uid) {
  passwd entry{};
  std::vector<char> buffer;
  return userEntry(uid, entry, buffer) ? std::string(entry.pw_name) : std::to_string(uid);
}

bool hostUserInGroup(uid_t uid, gid_t gid) {
  passwd entry{};
  std::vector<char> buffer;
  if (!userEntry(uid, entry, buffer)) return false;
  if (entry.pw_gid == gid) return true;
  std::vector<gid_t> groups(64);
  for (;;) {
    // `count` goes in as the room and comes out as the number of groups, so it is set afresh on
    // each round.
    int count = static_cast<int>(groups.size());
    if (userDatabaseCalls().groupsOf(entry.pw_name, entry.pw_gid, groups.data(), &count) >= 0) {
      // The vector starts filled with zeros; without this cut its unused tail would match a search
      // for gid 0.
      groups.resize(static_cast<std::size_t>(count));
      break;
    }
    if (groups.size() >= 65536) return false;
    // Doubling is the floor, so the vector grows even if `count` comes back no larger. From 64, a
    // need of 100 gives 128 and a need of 300 gives 300.
    groups.resize(std::max(static_cast<std::size_t>(count), groups.size() * 2));
  }
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

RunError hostFailure(FileStep step, int negatedErrno, FailureLocation where,
                     bool directoryExists) {
  const int error = -negatedErrno;
  // With -ENOENT (-2), kOpenInput and an existing directory, the failure is kFileNotFound, the
  // number 53 and the cause kNoSuchFile with errno 2. The argument must be negated already: a
  // positive errno would match no case.
  RunError failure(errorNumberFor(step, classifyErrno(error, directoryExists)), where);
  failure.because(causeOfErrno(error, directoryExists), error);
  return failure;
}

void raiseHostFailure(FileStep step, int negatedErrno, FailureLocation where,
                      bool directoryExists) {
  throw hostFailure(step, negatedErrno, where, directoryExists);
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
  // Like the failures above, a denied access gives one number for every step; only what is left
  // depends on `step`.
  if (failure == HostFailure::kAccessDenied) return kPathFileAccessError;
  switch (step) {
    case FileStep::kOpenInput:
      return failure == HostFailure::kPathNotFound ? kPathNotFound
                                                   : kFileNotFound;
    case FileStep::kOpenOutput:
    case FileStep::kCreate:
      if (failure == HostFailure::kPathNotFound) return kPathNotFound;
      if (failure == HostFailure::kFileNotFound) return kFileNotFound;
      // What reaches this line is kTooManyOpenFiles or kOther, so running out of descriptors on a
      // create gives 67.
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
