// The name rules on arbitrary names: they normalise or refuse, never more.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "errors/run_error.h"
#include "textfile/file_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  try {
    const tamrik::NormalisedName normal = tamrik::normaliseFileName(
        name, [] { return std::optional<std::string>("/srv/bbs/in"); });
    if (normal.device == tamrik::DeviceWord::kNone && normal.text.size() > 129) std::abort();
  } catch (const tamrik::RunError& error) {
    if (error.code() != 52 && error.code() != 64 && error.code() != 68) std::abort();
  }
  (void)tamrik::shortNameOf(name);
  return 0;
}
