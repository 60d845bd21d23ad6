// A file system in memory that knows what a power cut would keep: every
// change is pending until the fsync that makes it durable (a file's writes,
// in 4 KiB blocks, and size changes by the fsync of the file; creations,
// renames, exchanges and removals by the fsync of their directory, each
// kept with the files it named). At a chosen call
// the power goes: the disk as it was then is kept for the explorer, and
// from there on every call fails and changes nothing, as for a process that
// is gone. One call may be made to fail beforehand, and another program may
// add a line to a file at a chosen call, as an uploader without a lock does.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/faulty_file_system.h"
#include "host/file_system.h"

namespace tamrik::testing {

class PowerFileSystem : public FileSystem {
 public:
  static constexpr std::size_t kBlock = 4096;
  static constexpr uid_t kUser = 1000;

  struct Node {
    bool directory = false;
    std::string data;  // a file's bytes; past `size` they do not count
    off_t size = 0;
    std::map<std::string, int> entries;  // a directory's names
    mode_t mode = 0644;
    uid_t owner = kUser;
    gid_t group = kUser;
    long long stamp = 0;  // the last change, as a clock tick
  };
  struct Disk {
    std::map<int, Node> nodes;  // 1 is the root directory
    int nextNode = 2;
  };

  // A change not yet on the disk for sure.
  struct Change {
    enum Kind { kWrite, kSize, kName, kRename, kExchange } kind;
    int node;               // the file, or the directory of a name
    std::size_t block = 0;  // kWrite: the block's number and its bytes
    std::string bytes;
    off_t size = 0;         // kSize
    std::string name, to;   // kName, kRename, kExchange
    int target = 0;         // kName: the node named, 0 for a removal; kRename: the
                            // node moved; kExchange: the node `name` named
    long long stamp = 0;
    int other = 0;  // a removal: the node the name left; kExchange: the node `to` named
  };

  // What the disk holds for sure at a cut, and what may or may not be
  // there besides.
  struct Cut {
    Disk durable;
    std::vector<Change> pending;
  };

  // A disk with the directories and files given, every one durable.
  // `files` maps absolute paths to their bytes.
  PowerFileSystem(const std::vector<std::string>& directories,
                  const std::map<std::string, std::string>& files);
  // The disk after a reboot: all of `disk` durable, nothing pending.
  explicit PowerFileSystem(Disk disk);

  // Cuts the power just before the `call`th call (from 1). A run with
  // fewer calls is cut after its last one, when it is taken.
  void cutBefore(long call) { cutAt_ = call; }
  long calls() const { return calls_; }
  // Fails the `nth` call of a kind with `error`, changing nothing; an
  // exchange counts as a rename, as in FaultyFileSystem.
  void failAt(Call call, int nth, int error) {
    failCall_ = call;
    failAt_ = nth;
    failError_ = error;
  }
  // The number of the call that was failed, or 0.
  long failedAt() const { return failedAt_; }
  // Just before the `call`th call (and before a cut there), another
  // program appends `line` to the file at `path` and syncs it.
  void addLineBefore(long call, std::string path, std::string line) {
    writerAt_ = call;
    writerPath_ = std::move(path);
    writerLine_ = std::move(line);
  }
  bool lineAdded() const { return lineAdded_; }
  // Each call counted so far: its kind, and the node it was made on or the
  // path it named.
  struct Traced {
    Call call;
    int node;
    std::string path;
  };
  const std::vector<Traced>& trace() const { return trace_; }
  int nodeOf(const std::string& path) const { return find(path); }
  // The disk at the cut, or as it stands with what is pending for a run
  // that was not cut.
  Cut cut() const;

  // The bytes of a file as the process sees it, or nothing.
  std::optional<std::string> contents(const std::string& path) const;
  std::vector<std::string> names(const std::string& directory) const;

  // Every state a cut may leave: nothing pending, all of it, each prefix in
  // order, and each change alone; where no more than kEverySubset changes
  // are pending, every subset of them.
  static constexpr std::size_t kEverySubset = 10;
  static std::vector<Disk> survivors(const Cut& cut);
  // The same bytes for the same disk, as a booted run sees it.
  static std::string fingerprint(const Disk& disk);

  int open(const std::string& path, int flags, mode_t mode) override;
  long read(int fd, void* data, std::size_t size) override;
  long pread(int fd, void* data, std::size_t size, off_t offset) override;
  long write(int fd, const void* data, std::size_t size) override;
  long pwrite(int fd, const void* data, std::size_t size, off_t offset) override;
  off_t seek(int fd, off_t offset, int whence) override;
  int truncate(int fd, off_t length) override;
  int sync(int fd) override;
  int close(int fd) override;
  int status(int fd, FileStatus& out) override;
  int statusOf(const std::string& path, FileStatus& out) override;
  int statusOfName(const std::string& path, FileStatus& out) override;
  int changeMode(int fd, mode_t mode) override;
  int changeOwner(int fd, uid_t owner, gid_t group) override;
  int tryLock(int fd) override { return enter(Call::kTryLock, fd); }
  int lease(int fd, bool) override { return enter(Call::kLease, fd); }
  int rename(const std::string& from, const std::string& to) override;
  int exchange(const std::string& a, const std::string& b) override;
  int remove(const std::string& path) override;
  int listDirectory(const std::string& path, std::vector<std::string>& names) override;
  std::optional<std::string> currentDirectory() override { return "/board"; }
  uid_t effectiveUser() override { return kUser; }
  void pause(int) override {}

 private:
  struct Open {
    int node;
    off_t offset = 0;
    bool append = false;  // O_APPEND: every write at the end
  };
  // Counts a call: 0 to go on; -EIO once the power is gone, the error it
  // was given for the call chosen to fail.
  int enter(Call call, int fd = -1, const std::string& path = {});
  // Counts a call of its kind; true when it is the one made to fail.
  bool failsNow(Call call);
  // The other program's line, synced.
  void addLine();
  // Makes the pending changes to a file's data and size, or to a
  // directory's names, durable.
  void settle(int node, bool names);
  long readAt(int fd, void* data, std::size_t size, off_t offset);
  int describePath(const std::string& path, FileStatus& out) const;
  // The node at an absolute path, or 0; `parent` and `leaf` say where it
  // would be named.
  int find(const std::string& path, int* parent = nullptr, std::string* leaf = nullptr) const;
  Node* opened(int fd, int* node = nullptr);
  long writeAt(Open& open, const char* data, std::size_t size, off_t offset);
  void resize(int node, off_t size);
  static void apply(Disk& disk, const Change& change);

  Disk current_;
  Disk durable_;
  std::vector<Change> pending_;
  std::map<int, Open> open_;
  int nextFd_ = 3;
  long long clock_ = 1;
  long calls_ = 0;
  long cutAt_ = 0;
  std::optional<Cut> taken_;
  Call failCall_ = Call::kOpen;
  int failAt_ = 0;
  int failError_ = 0;
  long failedAt_ = 0;
  std::array<int, kCallKinds> counts_{};
  long writerAt_ = 0;
  std::string writerPath_, writerLine_;
  bool lineAdded_ = false;
  std::vector<Traced> trace_;
};

}  // namespace tamrik::testing
