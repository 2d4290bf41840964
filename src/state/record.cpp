#include "state/record.h"

#include <chrono>

#include <fmt/format.h>

#include "platform/file.h"
#include "state/files.h"
#include "state/paths.h"

namespace velk::state {

namespace fs = std::filesystem;

namespace {

constexpr auto kLockTimeout = std::chrono::seconds(5);
constexpr platform::FileMode kRecordMode = 0600;

}  // namespace

Result<json::Value> readRecord(const fs::path& file) {
  auto data = readIfPresent(file);
  if (!data) return fail(wrap(fmt::format("reading {}", platform::pathText(file)), data.error()));
  if (!*data) return json::Value::object();
  auto doc = json::parse(**data);
  if (!doc) return fail(wrap(fmt::format("parsing {}", platform::pathText(file)), doc.error()));
  if (!doc->is_object()) {
    return fail(wrap(fmt::format("parsing {}", platform::pathText(file)),
                     json::typeError("the document", "an object", *doc)));
  }
  return std::move(*doc);
}

Result<void> updateRecord(const fs::path& file, const std::function<void(json::Value&)>& change) {
  if (auto dir = ensureStateDir(); !dir) return fail(dir.error());
  auto lock = Lock(file, kLockTimeout);
  if (!lock) return fail(wrap(fmt::format("writing {}", platform::pathText(file)), lock.error()));
  auto record = readRecord(file);
  if (!record) return fail(record.error());
  change(*record);
  // Paths are file names as the system gives them; one that is not UTF-8 cannot be a key
  // (it would no longer match), so it is refused rather than changed.
  const auto text = json::writeStateText(*record, json::InvalidUtf8::Refuse);
  if (!text) return fail(errorf("writing {}: a path is not valid UTF-8", platform::pathText(file)));
  if (auto r = WriteFileAtomic(file, *text, kRecordMode); !r) {
    return fail(wrap(fmt::format("writing {}", platform::pathText(file)), r.error()));
  }
  return {};
}

}  // namespace velk::state
