// velk.lock comes from a project's repository, a stranger's input: the strict reader, then the
// writer's promise that what was read is written back and read again as the same lock.

#include "fuzz.h"
#include "lockfile/lockfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velk;
  const auto lock = lockfile::Parse(fuzz::asText(data, size));
  if (!lock) return 0;
  const std::string text = lockfile::Marshal(*lock);
  const auto again = lockfile::Parse(text);
  fuzz::require(again.has_value(), "a written lock does not read back: " + fuzz::escaped(text));
  fuzz::require(*again == *lock, "a written lock reads back as another lock: " + fuzz::escaped(text));
  fuzz::require(lockfile::Marshal(*again) == text, "writing is not stable: " + fuzz::escaped(text));
  return 0;
}
