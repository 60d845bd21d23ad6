// The extension rewrite on arbitrary lines and extensions: the line keeps
// its length, and only the extension of its first word may change.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transfer/extension_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string archiveExt = split == std::string::npos ? "ZIP" : input.substr(0, split);
  std::string line = split == std::string::npos ? input : input.substr(split + 1);
  const std::string before = line;
  tamrik::rewriteExtension(line, archiveExt);
  if (line.size() != before.size()) std::abort();
  const std::size_t wordEnd = std::min(before.find_first_of(" \t"), before.size());
  const std::size_t dot = before.find('.');
  for (std::size_t i = 0; i < line.size(); ++i) {
    const bool inExtension = dot < wordEnd && i > dot && i <= dot + 3 && i < wordEnd;
    if (line[i] != before[i] && !inExtension) std::abort();
  }
  return 0;
}
