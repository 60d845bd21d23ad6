// A file system in memory that knows what a power cut would keep: every
// change is pending until the fsync that makes it durable (a file's writes,
// in 4 KiB blocks, and size changes by the fsync of the file; creations,
// renames and removals by the fsync of their directory). At a chosen call
// the power goes: the disk as it was then is kept for the explorer, and
// from there on every call fails and changes nothing, as for a process that
// is gone.
#pragma once

#include <cerrno>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "textfile/file_system.h"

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
    enum Kind { kWrite, kSize, kName, kRename } kind;
    int node;               // the file, or the directory of a name
    std::size_t block = 0;  // kWrite: the block's number and its bytes
    std::string bytes;
    off_t size = 0;         // kSize
    std::string name, to;   // kName, kRename
    int target = 0;         // kName: the node named, 0 for a removal
    long long stamp = 0;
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
  // The disk at the cut, or as it stands with what is pending for a run
  // that was not cut.
  Cut cut() const;

  // The bytes of a file as the process sees it, or nothing.
  std::optional<std::string> contents(const std::string& path) const;
  std::vector<std::string> names(const std::string& directory) const;

  // Every state a cut may leave: nothing pending, all of it, each prefix in
  // order, and each change alone.
  static std::vector<Disk> survivors(const Cut& cut);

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
  int tryLock(int) override { return alive() ? 0 : -EIO; }
  int rename(const std::string& from, const std::string& to) override;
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
  // Counts a call; false once the power is gone.
  bool alive();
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
};

}  // namespace tamrik::testing
