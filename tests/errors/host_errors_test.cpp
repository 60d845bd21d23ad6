#include "errors/host_errors.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/file_system.h"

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

// The user database as a test says it is, for as long as it lives: a user
// "bbs" of uid 500 and group 500, with further groups from 600 on (200 of
// them, or as `groupsAtCall` says for each call of the group list, the last
// for every later one, or always one more than the room given where
// `asksEverMore`), whose entry needs `entryRoom` bytes; each call counted
// and its room kept.
class FakeUserDatabase {
 public:
  FakeUserDatabase() : saved_(userDatabaseCalls()) {
    current_ = this;
    userDatabaseCalls() = {entryOf, groupsOf};
  }
  ~FakeUserDatabase() {
    userDatabaseCalls() = saved_;
    current_ = nullptr;
  }
  FakeUserDatabase(const FakeUserDatabase&) = delete;
  FakeUserDatabase& operator=(const FakeUserDatabase&) = delete;

  std::size_t entryRoom = 4;
  int interruptions = 0;  // EINTR first, this many times
  std::vector<int> groupsAtCall = {201};
  bool asksEverMore = false;
  std::vector<std::size_t> roomsGiven;
  std::vector<int> groupRoomsGiven;

 private:
  static int entryOf(uid_t uid, passwd* entry, char* buffer, std::size_t size, passwd** found) {
    FakeUserDatabase& db = *current_;
    *found = nullptr;
    db.roomsGiven.push_back(size);
    if (db.interruptions > 0) return --db.interruptions, EINTR;
    if (uid != 500) return 0;
    if (size < db.entryRoom) return ERANGE;
    std::strcpy(buffer, "bbs");
    entry->pw_name = buffer;
    entry->pw_uid = 500;
    entry->pw_gid = 500;
    *found = entry;
    return 0;
  }
  static int groupsOf(const char* user, gid_t group, gid_t* groups, int* count) {
    FakeUserDatabase& db = *current_;
    const std::size_t call = db.groupRoomsGiven.size();
    db.groupRoomsGiven.push_back(*count);
    EXPECT_STREQ(user, "bbs");
    const int room = *count;
    const int held = db.asksEverMore ? room + 1
                                     : db.groupsAtCall[std::min(call, db.groupsAtCall.size() - 1)];
    *count = held;
    if (room < held) return -1;
    groups[0] = group;
    for (int i = 1; i < held; ++i) groups[i] = static_cast<gid_t>(599 + i);
    return held;
  }

  static FakeUserDatabase* current_;
  UserDatabaseCalls saved_;
};

FakeUserDatabase* FakeUserDatabase::current_ = nullptr;

// A user's name and groups however much room their entries take, and
// none for a user the files do not have.
TEST(HostUsers, NamesAndGroupsAsTheUserFilesSayThem) {
  {
    FakeUserDatabase db;
    db.entryRoom = 20000;
    db.interruptions = 1;
    EXPECT_EQ(hostUserName(500), "bbs");
    EXPECT_EQ(db.roomsGiven, (std::vector<std::size_t>{4096, 4096, 8192, 16384, 32768}))
        << "asked again when interrupted, with twice the room when it was too small";
    EXPECT_EQ(hostUserName(501), "501") << "no entry: its number";
  }
  {
    // An entry that fits in no room is given up at a MiB.
    FakeUserDatabase db;
    db.entryRoom = 2 * 1024 * 1024;
    EXPECT_EQ(hostUserName(500), "500");
    EXPECT_EQ(db.roomsGiven.size(), 9u);
    EXPECT_EQ(db.roomsGiven.back(), 1024u * 1024u);
  }
  {
    FakeUserDatabase db;
    for (const auto& [gid, in] : {std::pair{500, true}, {600, true}, {799, true}, {599, false},
                                  {800, false}, {0, false}}) {
      EXPECT_EQ(hostUserInGroup(500, static_cast<gid_t>(gid)), in) << gid;
    }
    EXPECT_EQ(db.groupRoomsGiven.front(), 64);
    EXPECT_EQ(db.groupRoomsGiven.at(1), 201) << "the room the first call said it needs";
    EXPECT_FALSE(hostUserInGroup(501, 0)) << "a user the files do not have is in no group";
  }
  {
    // Groups added between the calls: asked again with the room now needed,
    // however near the bound the first answer was.
    FakeUserDatabase db;
    db.groupsAtCall = {65535, 70000};
    EXPECT_TRUE(hostUserInGroup(500, 599 + 69999));
    EXPECT_EQ(db.groupRoomsGiven, (std::vector<int>{64, 65535, 131070}));
  }
  {
    // A database that asks for more room however much it is given is given
    // up at 65536 groups: the user is taken to be in none of them.
    FakeUserDatabase db;
    db.asksEverMore = true;
    EXPECT_FALSE(hostUserInGroup(500, 600));
    EXPECT_EQ(db.groupRoomsGiven.size(), 11u);
    EXPECT_EQ(db.groupRoomsGiven.back(), 65536);
  }
}

// Who may read a file by its group is judged by the user's groups: its own,
// any further one, and none for a user the files do not have.
TEST(HostUsers, AGroupGivesReadingOnlyToItsMembers) {
  FakeUserDatabase db;
  FileStatus file;
  file.owner = 0;
  file.mode = S_IFREG | 0640;
  for (const auto& [uid, gid, may] : {std::tuple{500, 650, true}, {500, 800, false},
                                      {501, 0, false}, {0, 800, true}}) {
    file.group = static_cast<gid_t>(gid);
    EXPECT_EQ(systemFileSystem().userMayRead(static_cast<uid_t>(uid), file), may)
        << uid << " " << gid;
  }
}

}  // namespace
}  // namespace tamrik
