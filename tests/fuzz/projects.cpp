// ~/.velk/projects.json, which the user may edit by hand. Whatever the reader accepts, the
// rewrite of `velk init --name` must read back as the same registry.

#include "fuzz.h"
#include "project/project.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velk;
  const auto projects = project::decodeProjects(fuzz::asText(data, size));
  if (!projects) return 0;
  const std::string written = project::encodeProjects(*projects);
  const auto again = project::decodeProjects(written);
  fuzz::require(again.has_value(), "the written projects.json does not read back\nwritten: " +
                                       fuzz::escaped(written));
  fuzz::require(*again == *projects, "the written projects.json reads as another registry\nwritten: " +
                                         fuzz::escaped(written));
  return 0;
}
