#include "transfer/list_replace.h"

#include <cstddef>

#include "append/file_replace.h"

namespace tamrik {

void replaceList(FileSystem& fs, const std::string& hostPath, int listFd,
                 const FileStatus& list, LineForm form, const LineTable& table) {
  std::string text;
  for (std::size_t i = 0; i < table.count(); ++i) {
    text += table.line(i);
    text += lineEndOf(form);
  }
  replaceFile(fs, hostPath, listFd, list, text);
}

}  // namespace tamrik
