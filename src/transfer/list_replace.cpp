/*
 * Streams the inbound list's lines, read again through its open descriptor, into the file that
 * replaces it.
 */
#include "transfer/list_replace.h"

#include <string_view>

#include "append/file_replace.h"

namespace tamrik {

void replaceList(FileSystem& fs, const InboundList& inbound, EntryRewrite& rewrite) {
  const std::string_view lineEnd = lineEndOf(inbound.form());
  replaceFile(fs, inbound.hostPath(), inbound.descriptor(), inbound.identity(),
              [&](const TextSink& put) {
                const auto each = [&](std::string_view line) {
                  rewrite.write(line, put);
                  put(lineEnd);
                };
                // Lines already ending in lineEnd may bypass `each`, reaching put with their ends,
                // unless an active rewrite must see them.
                inbound.readAgain(0, each, put, rewrite.active() ? std::string_view() : lineEnd);
              });
}

}  // namespace tamrik
