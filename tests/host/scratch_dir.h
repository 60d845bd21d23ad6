// A fresh directory under /tmp for one test, removed with everything in it
// afterwards. Its name is unique in its first eight characters, so that
// the DOS form of its path finds it and nothing else.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace tamrik::testing {

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/tkXXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const {
    return path_ + "/" + relative;
  }

  void makeDirectory(const std::string& relative) const {
    std::filesystem::create_directories(*this / relative);
  }
  void write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(
        std::filesystem::path(*this / relative).parent_path());
    std::ofstream(*this / relative, std::ios::binary) << bytes;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(*this / relative, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  bool exists(const std::string& relative) const {
    return std::filesystem::exists(*this / relative);
  }

 private:
  std::string path_;
};

// Enters a directory for the length of a scope.
class InDirectory {
 public:
  explicit InDirectory(const std::string& path)
      : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~InDirectory() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_;
};

}  // namespace tamrik::testing
