// The one way a failure travels: an operation that fails throws a RunError
// carrying the error number and where it happened; only the run's trap
// catches it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace tamrik {

// The error numbers that operations raise; the error screen shows them.
enum ErrorNumber : int {
  kIllegalFunctionCall = 5,
  kOutOfMemory = 7,
  kOutOfStringSpace = 14,
  kDeviceTimeout = 24,
  kDeviceFault = 25,
  kOutOfPaper = 27,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
  kUnprintableError = 255,
};

// A code outside 1..255: a failure no trap may catch, shown by its text
// only. It stands for anything thrown that is not a RunError.
enum InternalFailure : int {
  kStringSpaceCorrupt = 1000,
};

// The subsystem half of a failure location.
enum class Subsystem : std::uint16_t {
  kRun = 1,
  kTransfer = 2,
  kConsole = 3,
  kTextFile = 4,
  kErrors = 5,
};

// Why a host call failed, in the host's own terms, for the lines a sysop
// reads beside the number (standard error, the system log).
enum class HostCause : std::uint8_t {
  kNone,
  kNoSuchDirectory,
  kNoSuchDrive,
  kNoSuchFile,
  kNotADirectory,
  kReadOnlyFileSystem,
  kPermissionDenied,  // for the running user
  kNotPermitted,      // EPERM: an immutable or append-only file, say
  kLockedByOther,
  kStillBeingWritten,
  kDiskFull,
  kQuotaExceeded,
  kNotRegularFile,
  kRefusedLink,
  kRefusedHardLink,
  kReplaced,  // another file stood under the name when it was opened again
  kReplacementTaken,  // the new file was taken from under its name before it took the list's
  kIoError,
  kTooManyOpenFiles,
  kOutOfMemory,
  kNoSuchDevice,
  kNameTooLong,
  kTooManyLinks,
  // An undo journal the run will not trust: another user's (the owner the
  // error names), one others may write, one not as Tamrik writes them, or
  // or one that does not fit the list as it is now.
  kJournalOwner,
  kJournalWritable,
  kJournalBroken,
  kJournalUnsettled,
  // A journal of another inbound list than the one held, or of one its
  // owner may not read: the run cannot judge it (its detail names the list).
  kJournalOtherInbound,
  kOther,  // the errno's own text says
};

// Where a failure was raised: the subsystem and a step number within it.
// The fatal report prints the two as hexadecimal groups SSSS:TTTT.
struct FailureLocation {
  Subsystem subsystem = Subsystem::kRun;
  std::uint16_t step = 0;
};

class RunError : public std::exception {
 public:
  RunError(int code, FailureLocation where, std::string detail = {})
      : code_(code), where_(where), detail_(std::move(detail)) {}

  int code() const { return code_; }
  FailureLocation location() const { return where_; }
  // What the log says besides the number, for a sysop to mend it; often
  // empty.
  const std::string& detail() const { return detail_; }
  // Where on the host it was met, and why; empty and kNone where not known,
  // and the list being handled stands for the place.
  const std::string& hostPath() const { return hostPath_; }
  HostCause cause() const { return cause_; }
  // The errno behind the cause, where there is one.
  int hostErrno() const { return hostErrno_; }
  RunError& at(std::string hostPath) {
    hostPath_ = std::move(hostPath);
    return *this;
  }
  RunError& because(HostCause cause, int hostErrno = 0) {
    cause_ = cause;
    hostErrno_ = hostErrno;
    return *this;
  }
  // The user a cause names where it is not the running one.
  uid_t owner() const { return owner_; }
  RunError& ownedBy(uid_t owner) {
    owner_ = owner;
    return *this;
  }
  // An ordinary error is one the trap may catch and show by its number.
  bool isOrdinary() const { return code_ >= 1 && code_ <= 255; }
  const char* what() const noexcept override;

 private:
  int code_;
  FailureLocation where_;
  std::string detail_;
  std::string hostPath_;
  HostCause cause_ = HostCause::kNone;
  int hostErrno_ = 0;
  uid_t owner_ = 0;
};

// Longest string the system holds; anything longer raises error 5.
inline constexpr std::size_t kMaxStringLength = 32767;

// Raises error 5 at `where` when a string of `length` bytes would be too long.
void checkStringLength(std::size_t length, FailureLocation where);

}  // namespace tamrik
