/*
 * Keeps a file system in memory twice over, as the running code sees it (current_) and as the disk
 * holds it (durable_), with pending_ listing in order the changes that lie between them. The file
 * calls other than close first pass through enter, which counts and traces them, makes a chosen
 * one fail, adds another writer's line or cuts the power. A call then changes current_ and queues
 * what it changed; sync moves the matching changes to durable_ through settle and apply. From a
 * cut, survivors builds disks a reboot might find, and one of them can start a new
 * PowerFileSystem. Errors come back as negative errno values.
 */
#include "power/power_file_system.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tamrik::testing {
namespace {

// Empty components are dropped, so "/a//b/" gives a and b, and a path with or without its leading
// slash is the same one. "." and ".." are names like any other here.
std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A file's bytes as a reader sees them: up to its size, zeros where
// nothing was written.
std::string visible(const PowerFileSystem::Node& node) {
  // On a disk built from part of the changes, data and size need not agree. If five bytes were
  // written to a new file and only the block was kept, the size is 0 and nothing is seen; if only
  // the size was kept, five zeros are.
  std::string bytes = node.data.substr(0, static_cast<std::size_t>(node.size));
  bytes.resize(static_cast<std::size_t>(node.size), '\0');
  return bytes;
}

}  // namespace

PowerFileSystem::PowerFileSystem(const std::vector<std::string>& directories,
                                 const std::map<std::string, std::string>& files) {
  // Node 1 is the root, where find starts; 0 is kept free to mean that there is no such node.
  current_.nodes[1].directory = true;
  current_.nodes[1].mode = 0755;
  // Only the parent and leaf that find fills in are used here, so a directory has to be listed
  // before what lies in it: with its parent not yet made, parent stays 0 and the new name lands
  // where no path leads.
  const auto make = [&](const std::string& path, bool directory) {
    int parent = 0;
    std::string leaf;
    find(path, &parent, &leaf);
    const int node = current_.nextNode++;
    current_.nodes[parent].entries[leaf] = node;
    current_.nodes[node].directory = directory;
    current_.nodes[node].mode = directory ? 0755 : 0644;
    return node;
  };
  for (const std::string& directory : directories) make(directory, true);
  for (const auto& [path, bytes] : files) {
    Node& file = current_.nodes[make(path, false)];
    file.data = bytes;
    file.size = static_cast<off_t>(bytes.size());
  }
  // What the test starts with counts as already on the disk, so a cut before the first change
  // leaves exactly this.
  durable_ = current_;
}

// Starts as after a reboot, from a disk such as survivors gives. Cutting or filling each node's
// data to its size also sets up what readAt relies on: in current_, data is as long as size says.
PowerFileSystem::PowerFileSystem(Disk disk) : current_(std::move(disk)) {
  // What was written past a file's size is gone after the reboot; what it
  // has no data for reads as zeros.
  for (auto& [id, node] : current_.nodes) node.data = visible(node);
  durable_ = current_;
}

// Returns 0 when the call may go on, else the negative errno it must return before changing
// anything. Once the cut is taken every further call that comes here fails with -EIO, so nothing
// done afterwards can reach the disks in the cut.
int PowerFileSystem::enter(Call call, int fd, const std::string& path) {
  if (taken_) return -EIO;
  // The other writer's line goes in before the cut is looked at, so when both are set for the same
  // call the cut already holds the line.
  if (calls_ + 1 == writerAt_ && !lineAdded_) addLine();
  if (++calls_ == cutAt_) {
    // The call that brings calls_ to cutAt_ is itself not carried out or traced: the cut holds the
    // effects of the calls before it and none of its own.
    taken_ = Cut{durable_, pending_};
    return -EIO;
  }
  const auto it = open_.find(fd);
  // Calls by path pass -1 and are traced with node 0, as is an unknown descriptor; the -EBADF for
  // that is left to the call itself.
  trace_.push_back({call, it == open_.end() ? 0 : it->second.node, path});
  return failsNow(call) ? -failError_ : 0;
}

// Counts calls by kind, whichever kind is meant to fail, so the count has to move before anything
// is compared. With failCall_ kWrite and failAt_ 2, the second write fails, however many other
// calls came between.
bool PowerFileSystem::failsNow(Call call) {
  if (++counts_[static_cast<std::size_t>(call)] != failAt_ || call != failCall_) return false;
  failedAt_ = calls_;
  return true;
}

// Acts as another program appending to the list: it goes past enter, so it is neither counted nor
// traced. The line is settled at once, and because settle works on the whole file, writes to it
// still waiting from the code under test reach the disk too. If the path names no file, nothing is
// added.
void PowerFileSystem::addLine() {
  lineAdded_ = true;
  const int node = find(writerPath_);
  if (node == 0 || current_.nodes.at(node).directory) return;
  Open appending{node, current_.nodes.at(node).size, true};
  writeAt(appending, writerLine_.data(), writerLine_.size(), appending.offset);
  settle(node, false);
}

// Changes that match go to durable_ in the order they were made, so the later of two writes to one
// block wins; the rest stay queued in their order. For a change of names, node is the directory,
// so settling a new file's data leaves its name waiting.
void PowerFileSystem::settle(int node, bool names) {
  std::vector<Change> left;
  for (const Change& change : pending_) {
    const bool ofNames = change.kind == Change::kName || change.kind == Change::kRename ||
                         change.kind == Change::kExchange;
    if (change.node == node && ofNames == names) {
      apply(durable_, change);
    } else {
      left.push_back(change);
    }
  }
  pending_ = std::move(left);
}

// Before any cut was taken, answers as if the power went now.
PowerFileSystem::Cut PowerFileSystem::cut() const {
  return taken_ ? *taken_ : Cut{durable_, pending_};
}

// Returns 0 where the path leads nowhere. If only the last component is missing, parent and leaf
// are still filled in, which creating and renaming need: for "/a/new" with just a present, the
// result is 0, parent is a's node and leaf is "new". A path without components gives the root and
// leaves both untouched, so callers start parent at 0.
int PowerFileSystem::find(const std::string& path, int* parent, std::string* leaf) const {
  const std::vector<std::string> parts = componentsOf(path);
  int node = 1;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i + 1 == parts.size()) {
      if (parent) *parent = node;
      if (leaf) *leaf = parts[i];
    }
    const Node& directory = current_.nodes.at(node);
    if (!directory.directory) return 0;
    const auto named = directory.entries.find(parts[i]);
    if (named == directory.entries.end()) {
      // Only the last component may be missing.
      if (i + 1 < parts.size() && parent) *parent = 0;
      return 0;
    }
    node = named->second;
  }
  return node;
}

// Looks at current_ without going through enter, so a check made by a test moves no count and
// still works after the cut.
std::optional<std::string> PowerFileSystem::contents(const std::string& path) const {
  const int node = find(path);
  if (node == 0 || current_.nodes.at(node).directory) return std::nullopt;
  return visible(current_.nodes.at(node));
}

std::vector<std::string> PowerFileSystem::names(const std::string& directory) const {
  std::vector<std::string> all;
  if (const int node = find(directory); node != 0)
    for (const auto& entry : current_.nodes.at(node).entries) all.push_back(entry.first);
  return all;
}

// A descriptor leads to its node by number, not by path. Renaming and removing change only entries
// and leave the node in place, so an open file can still be read and written after its name is
// gone.
PowerFileSystem::Node* PowerFileSystem::opened(int fd, int* node) {
  const auto it = open_.find(fd);
  if (it == open_.end()) return nullptr;
  if (node) *node = it->second.node;
  return &current_.nodes.at(it->second.node);
}

int PowerFileSystem::open(const std::string& path, int flags, mode_t mode) {
  if (const int rc = enter(Call::kOpen, -1, path)) return rc;
  int parent = 0;
  std::string leaf;
  int node = find(path, &parent, &leaf);
  if (node != 0 && (flags & O_CREAT) && (flags & O_EXCL)) return -EEXIST;
  if (node == 0) {
    if (!(flags & O_CREAT)) return -ENOENT;
    if (parent == 0) return -ENOENT;
    node = current_.nextNode++;
    Node& made = current_.nodes[node];
    made.mode = mode & 07777;
    made.stamp = clock_++;
    // The node itself is on the disk at once, nameless and empty; its name
    // waits for the directory's fsync.
    durable_.nodes[node] = made;
    // The disk must know the number is taken. Otherwise a system started from a surviving disk
    // would give it to the next new file, and that would overwrite this node.
    durable_.nextNode = current_.nextNode;
    current_.nodes[parent].entries[leaf] = node;
    pending_.push_back({Change::kName, parent, 0, "", 0, leaf, "", node, 0});
  }
  const Node& found = current_.nodes.at(node);
  if ((flags & O_DIRECTORY) && !found.directory) return -ENOTDIR;
  if (found.directory && (flags & O_ACCMODE) != O_RDONLY) return -EISDIR;
  // Emptying is queued like any other change of size, so until a sync a cut can still leave the
  // old contents. It comes after the checks, so a refused open changes nothing.
  if (flags & O_TRUNC) resize(node, 0);
  // Numbers are not handed out again, so a descriptor used after its close gives -EBADF instead of
  // reaching another file.
  const int fd = nextFd_++;
  open_[fd] = Open{node, 0, (flags & O_APPEND) != 0};
  return fd;
}

long PowerFileSystem::read(int fd, void* data, std::size_t size) {
  if (const int rc = enter(Call::kRead, fd)) return rc;
  // The count comes first because open_[fd] on an unknown descriptor would create an entry for it
  // and make it look open.
  const long n = readAt(fd, data, size, open_.count(fd) ? open_[fd].offset : 0);
  if (n > 0) open_[fd].offset += n;
  return n;
}

long PowerFileSystem::pread(int fd, void* data, std::size_t size, off_t offset) {
  if (const int rc = enter(Call::kPread, fd)) return rc;
  return readAt(fd, data, size, offset);
}

long PowerFileSystem::readAt(int fd, void* data, std::size_t size, off_t offset) {
  const Node* file = opened(fd);
  if (file == nullptr) return -EBADF;
  if (file->directory) return -EISDIR;
  if (offset >= file->size) return 0;
  // A read near the end is cut short: with size 10, offset 8 and 4 bytes asked for, 2 are given.
  const std::size_t n = std::min(size, static_cast<std::size_t>(file->size - offset));
  std::memcpy(data, file->data.data() + offset, n);
  return static_cast<long>(n);
}

long PowerFileSystem::write(int fd, const void* data, std::size_t size) {
  if (const int rc = enter(Call::kWrite, fd)) return rc;
  const auto it = open_.find(fd);
  if (it == open_.end()) return -EBADF;
  Open& open = it->second;
  // The end is looked up again at each write, so a line added by the other writer in the meantime
  // is not written over.
  if (open.append) open.offset = current_.nodes[open.node].size;
  const long n = writeAt(open, static_cast<const char*>(data), size, open.offset);
  open.offset += n;
  return n;
}

long PowerFileSystem::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  if (const int rc = enter(Call::kPwrite, fd)) return rc;
  const auto it = open_.find(fd);
  if (it == open_.end()) return -EBADF;
  return writeAt(it->second, static_cast<const char*>(data), size, offset);
}

// Shared by write, pwrite and addLine. Writing past the end fills the gap with zeros first.
long PowerFileSystem::writeAt(Open& open, const char* data, std::size_t size, off_t offset) {
  Node& file = current_.nodes.at(open.node);
  const std::size_t end = static_cast<std::size_t>(offset) + size;
  if (file.data.size() < end) file.data.resize(end, '\0');
  std::memcpy(file.data.data() + offset, data, size);
  file.stamp = clock_++;
  const bool grows = static_cast<off_t>(end) > file.size;
  if (grows) file.size = static_cast<off_t>(end);
  // Each block written goes to the disk, or not, as a whole.
  for (std::size_t block = static_cast<std::size_t>(offset) / kBlock; block * kBlock < end;
       ++block) {
    // The change carries the block as it now stands, not just the bytes written, so it brings
    // along earlier writes to the same block. Two bytes laid across the first block's edge queue
    // two changes, for blocks 0 and 1, and either may be lost without the other.
    const std::size_t from = block * kBlock;
    const std::size_t length =
        std::min(kBlock, static_cast<std::size_t>(file.size) - from);
    pending_.push_back(
        {Change::kWrite, open.node, block, file.data.substr(from, length), 0, "", "", 0,
         file.stamp});
  }
  // The new size is a change of its own, after the blocks, so a cut can keep the data without the
  // size or the size without the data. A write inside the file queues none.
  if (grows)
    pending_.push_back({Change::kSize, open.node, 0, "", file.size, "", "", 0, file.stamp});
  return static_cast<long>(size);
}

// Data and size are set together to keep them equal in current_, for truncate as for open with
// O_TRUNC.
void PowerFileSystem::resize(int node, off_t size) {
  Node& file = current_.nodes.at(node);
  file.data.resize(static_cast<std::size_t>(size), '\0');
  file.size = size;
  file.stamp = clock_++;
  pending_.push_back({Change::kSize, node, 0, "", size, "", "", 0, file.stamp});
}

off_t PowerFileSystem::seek(int fd, off_t offset, int whence) {
  if (const int rc = enter(Call::kSeek, fd)) return rc;
  int node = 0;
  const Node* file = opened(fd, &node);
  if (file == nullptr) return -EBADF;
  // No holes to tell.
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -EINVAL;
  Open& open = open_[fd];
  // With size 10, an offset of -4 from SEEK_END gives 6. A place past the end is allowed and
  // changes nothing until something is written there; one before the start is refused and the
  // offset stays.
  const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? open.offset : file->size;
  if (base + offset < 0) return -EINVAL;
  open.offset = base + offset;
  return open.offset;
}

int PowerFileSystem::truncate(int fd, off_t length) {
  if (const int rc = enter(Call::kTruncate, fd)) return rc;
  int node = 0;
  if (opened(fd, &node) == nullptr) return -EBADF;
  resize(node, length);
  return 0;
}

// A newly made file needs two of these to be sure of surviving: one on the file for its bytes and
// one on its directory for its name.
int PowerFileSystem::sync(int fd) {
  if (const int rc = enter(Call::kSync, fd)) return rc;
  int node = 0;
  const Node* synced = opened(fd, &node);
  if (synced == nullptr) return -EBADF;
  // A file's fsync takes its data and size to the disk; a directory's, its
  // names.
  settle(node, synced->directory);
  return 0;
}

// Used by settle and by survivors, which may have left out any earlier change, so each case must
// give a sensible disk whatever came before it. A block written here does not move the size; that
// waits for its kSize.
void PowerFileSystem::apply(Disk& disk, const Change& change) {
  Node& node = disk.nodes[change.node];
  switch (change.kind) {
    case Change::kWrite: {
      const std::size_t from = change.block * kBlock;
      if (node.data.size() < from + change.bytes.size())
        node.data.resize(from + change.bytes.size(), '\0');
      std::memcpy(node.data.data() + from, change.bytes.data(), change.bytes.size());
      node.stamp = change.stamp;
      break;
    }
    case Change::kSize:
      // What a shrink cuts off is gone, and reads as zeros if the file grows again.
      if (change.size < static_cast<off_t>(node.data.size()))
        node.data.resize(static_cast<std::size_t>(change.size));
      node.size = change.size;
      node.stamp = change.stamp;
      break;
    // A change of names names the nodes it was made on: kept without an
    // earlier one, it still puts the same file under the same name.
    case Change::kName:
      // A target means a name was added; 0 means one was taken away, with other holding the node
      // it led to. Say a new file was renamed over the list and then removed: with only the
      // removal kept, the name still leads to the old list, which must stay.
      if (change.target != 0) {
        node.entries[change.name] = change.target;
      } else if (const auto it = node.entries.find(change.name);
                 it != node.entries.end() && it->second == change.other) {
        node.entries.erase(it);
      }
      break;
    case Change::kRename:
      if (const auto it = node.entries.find(change.name);
          it != node.entries.end() && it->second == change.target)
        node.entries.erase(it);
      // Set even if the old name was not found: when the making of the temporary name was lost but
      // the rename kept, the file still appears under its new name.
      node.entries[change.to] = change.target;
      break;
    case Change::kExchange:
      // Both names are set to the nodes noted at the call instead of being swapped, so the result
      // does not hang on what the names led to before.
      node.entries[change.name] = change.other;
      node.entries[change.to] = change.target;
      break;
  }
}

int PowerFileSystem::close(int fd) {
  // Closing is not counted as a call the power can be cut before: a
  // process that is gone has its files closed. It can fail, as on Linux
  // with the descriptor gone either way.
  const bool closed = open_.erase(fd) == 1;
  // Asks failsNow directly, so the count of closes moves but calls_ does not. After the cut no
  // failure is injected.
  if (!taken_ && failsNow(Call::kClose)) return -failError_;
  return closed ? 0 : -EBADF;
}

namespace {
// The inode is the node's number, so it stays the same through a rename and tells a replaced file
// from the one before. Times come from a counter that moves with writes, resizes and new files,
// not from a real clock.
void describe(const PowerFileSystem::Node& node, int id, FileStatus& out) {
  out = FileStatus{};
  out.regular = !node.directory;
  out.directory = node.directory;
  out.owner = node.owner;
  out.group = node.group;
  out.device = 1;
  out.inode = static_cast<ino_t>(id);
  out.size = node.directory ? 4096 : node.size;
  out.mode = node.mode;
  out.modifiedNs = out.changedNs = node.stamp;
}
}  // namespace

int PowerFileSystem::status(int fd, FileStatus& out) {
  if (const int rc = enter(Call::kStatus, fd)) return rc;
  int node = 0;
  const Node* file = opened(fd, &node);
  if (file == nullptr) return -EBADF;
  describe(*file, node, out);
  return 0;
}

int PowerFileSystem::statusOf(const std::string& path, FileStatus& out) {
  if (const int rc = enter(Call::kStatusOf, -1, path)) return rc;
  return describePath(path, out);
}

int PowerFileSystem::describePath(const std::string& path, FileStatus& out) const {
  const int node = find(path);
  if (node == 0) return -ENOENT;
  describe(current_.nodes.at(node), node, out);
  return 0;
}

// Nodes are only files or directories, with no links to follow, so this answers as statusOf does;
// just the kind counted and traced differs.
int PowerFileSystem::statusOfName(const std::string& path, FileStatus& out) {
  if (const int rc = enter(Call::kStatusOfName, -1, path)) return rc;
  return describePath(path, out);
}

int PowerFileSystem::changeMode(int fd, mode_t mode) {
  if (const int rc = enter(Call::kChangeMode, fd)) return rc;
  int node = 0;
  if (opened(fd, &node) == nullptr) return -EBADF;
  current_.nodes.at(node).mode = mode & 07777;
  // A change of mode goes to both disks at once and is never pending, so no cut loses it;
  // changeOwner does the same.
  durable_.nodes[node].mode = mode & 07777;
  return 0;
}

int PowerFileSystem::changeOwner(int fd, uid_t owner, gid_t group) {
  if (const int rc = enter(Call::kChangeOwner, fd)) return rc;
  int node = 0;
  if (opened(fd, &node) == nullptr) return -EBADF;
  for (Disk* disk : {&current_, &durable_}) {
    Node& changed = disk->nodes[node];
    if (owner != static_cast<uid_t>(-1)) changed.owner = owner;
    if (group != static_cast<gid_t>(-1)) changed.group = group;
  }
  return 0;
}

int PowerFileSystem::rename(const std::string& from, const std::string& to) {
  if (const int rc = enter(Call::kRename, -1, from)) return rc;
  int fromParent = 0, toParent = 0;
  std::string fromLeaf, toLeaf;
  const int node = find(from, &fromParent, &fromLeaf);
  // The target may be missing, so only its parent is checked below.
  find(to, &toParent, &toLeaf);
  if (node == 0 || toParent == 0) return -ENOENT;
  if (fromParent != toParent) return -EXDEV;  // not needed beside a list
  Node& directory = current_.nodes.at(fromParent);
  // Erased before the new name is set: were both names the same, the other order would leave the
  // file with none.
  directory.entries.erase(fromLeaf);
  directory.entries[toLeaf] = node;
  pending_.push_back({Change::kRename, fromParent, 0, "", 0, fromLeaf, toLeaf, node, 0});
  return 0;
}

int PowerFileSystem::exchange(const std::string& a, const std::string& b) {
  // Counted and traced as a rename, so a failure set for the nth rename counts exchanges too.
  if (const int rc = enter(Call::kRename, -1, a)) return rc;
  int aParent = 0, bParent = 0;
  std::string aLeaf, bLeaf;
  const int aNode = find(a, &aParent, &aLeaf), bNode = find(b, &bParent, &bLeaf);
  if (aNode == 0 || bNode == 0) return -ENOENT;
  if (aParent != bParent) return -EXDEV;  // not needed beside a list
  Node& directory = current_.nodes.at(aParent);
  std::swap(directory.entries[aLeaf], directory.entries[bLeaf]);
  pending_.push_back({Change::kExchange, aParent, 0, "", 0, aLeaf, bLeaf, aNode, 0, bNode});
  return 0;
}

int PowerFileSystem::remove(const std::string& path) {
  if (const int rc = enter(Call::kRemove, -1, path)) return rc;
  int parent = 0;
  std::string leaf;
  const int node = find(path, &parent, &leaf);
  if (node == 0) return -ENOENT;
  if (current_.nodes.at(node).directory) return -EISDIR;
  current_.nodes.at(parent).entries.erase(leaf);
  // The node removed goes along in other, so that apply takes the name away only while it still
  // leads to that node.
  pending_.push_back({Change::kName, parent, 0, "", 0, leaf, "", 0, 0, node});
  return 0;
}

int PowerFileSystem::listDirectory(const std::string& path, std::vector<std::string>& names) {
  if (const int rc = enter(Call::kList, -1, path)) return rc;
  const int node = find(path);
  if (node == 0) return -ENOENT;
  if (!current_.nodes.at(node).directory) return -ENOTDIR;
  names = this->names(path);
  return 0;
}

// Each choice says which pending changes reached the disk, and those are applied in order to a
// copy of the durable one. Up to kEverySubset changes, all subsets are tried: with three, mask 5
// keeps the first and third, and there are 8 disks. Beyond that only the runs from the start and
// each change alone are, 2n disks for n changes, since the set drops the choice both ways give.
std::vector<PowerFileSystem::Disk> PowerFileSystem::survivors(const Cut& cut) {
  const std::size_t n = cut.pending.size();
  std::set<std::vector<bool>> chosen;
  chosen.insert(std::vector<bool>(n, false));
  if (n <= kEverySubset) {
    for (std::size_t mask = 1; mask < (std::size_t{1} << n); ++mask) {
      std::vector<bool> kept(n);
      for (std::size_t i = 0; i < n; ++i) kept[i] = (mask >> i & 1) != 0;
      chosen.insert(kept);
    }
  } else {
    for (std::size_t i = 1; i <= n; ++i) {
      std::vector<bool> prefix(n, false);
      std::fill(prefix.begin(), prefix.begin() + static_cast<long>(i), true);
      chosen.insert(prefix);
      std::vector<bool> alone(n, false);
      alone[i - 1] = true;
      chosen.insert(alone);
    }
  }
  std::vector<Disk> disks;
  for (const std::vector<bool>& kept : chosen) {
    Disk disk = cut.durable;
    for (std::size_t i = 0; i < n; ++i)
      if (kept[i]) apply(disk, cut.pending[i]);
    disks.push_back(std::move(disk));
  }
  return disks;
}

// Gives equal text for disks a reader cannot tell apart: contents go in as visible shows them, so
// leftover bytes past a file's size make no difference, while stamps, modes and owners do. Sizes
// and entry counts come ahead of the names and bytes, so that a '|' in a file is not taken for the
// next node.
std::string PowerFileSystem::fingerprint(const Disk& disk) {
  std::string print = std::to_string(disk.nextNode);
  for (const auto& [id, node] : disk.nodes) {
    print += '|' + std::to_string(id) + ' ' + std::to_string(node.directory) + ' ' +
             std::to_string(node.mode) + ' ' + std::to_string(node.owner) + ' ' +
             std::to_string(node.group) + ' ' + std::to_string(node.stamp) + ' ' +
             std::to_string(node.size) + ' ' + std::to_string(node.entries.size()) + ' ';
    for (const auto& [name, target] : node.entries) print += name + '=' + std::to_string(target) + '/';
    print += visible(node);
  }
  return print;
}

}  // namespace tamrik::testing
