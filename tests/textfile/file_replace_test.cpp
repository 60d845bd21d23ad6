#include "textfile/file_replace.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace tamrik {
namespace {

// An ACL in the kernel's form: its header, then each entry as tag,
// permissions and id.
std::string acl(std::initializer_list<std::pair<unsigned, unsigned>> entries,
                const std::string& header = std::string("\x02\0\0\0", 4)) {
  std::string text = header;
  for (const auto& [tag, permissions] : entries) {
    text += static_cast<char>(tag & 0xFF);
    text += static_cast<char>(tag >> 8);
    text += static_cast<char>(permissions);
    text += '\0';
    text += std::string("\x10\x27\0\0", 4);  // id 10000
  }
  return text;
}

// The owning group's entry (tag 4) loses its permissions, and only it; a
// form other than version 2's, or not whole entries, is not known.
TEST(OwningGroupOfAnAcl, IsEmptiedInTheKernelsFormAlone) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {acl({{0x01, 6}, {0x04, 6}, {0x08, 4}, {0x20, 4}}),
       acl({{0x01, 6}, {0x04, 0}, {0x08, 4}, {0x20, 4}})},
      // A tag whose high byte is set is another tag.
      {acl({{0x0104, 6}, {0x04, 7}}), acl({{0x0104, 6}, {0x04, 0}})},
      {acl({}), acl({})},
      {acl({{0x04, 6}}).substr(0, 11), std::nullopt},
      {acl({{0x04, 6}}) + "\x04", std::nullopt},
      {std::string("\x02\0\0", 3), std::nullopt},
      {"", std::nullopt},
      {acl({{0x04, 6}}, std::string("\x01\0\0\0", 4)), std::nullopt},
      {acl({{0x04, 6}}, std::string("\x02\0\0\x01", 4)), std::nullopt},
  };
  for (const auto& [given, emptied] : cases) {
    SCOPED_TRACE(::testing::PrintToString(given));
    std::string value = given;
    EXPECT_EQ(withoutOwningGroup(value), emptied.has_value());
    EXPECT_EQ(value, emptied.value_or(given));
  }
}

}  // namespace
}  // namespace tamrik
