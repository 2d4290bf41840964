#include "state/record.h"

#include <fmt/format.h>

#include "platform/file.h"
#include "state/files.h"

namespace velk::state {

namespace fs = std::filesystem;

namespace {

constexpr platform::FileMode kRecordMode = 0600;

Result<json::Value> decodeRecord(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail(json::typeError("the document", "an object", *doc));
  return std::move(*doc);
}

}  // namespace

Result<json::Value> readRecord(const fs::path& file) {
  return readStateFile<json::Value>(file, decodeRecord, json::Value::object());
}

Result<void> updateRecord(const fs::path& file, const std::function<void(json::Value&)>& change) {
  auto lock = lockStateFile(file);
  if (!lock) return fail(wrap(fmt::format("writing {}", platform::pathText(file)), lock.error()));
  auto record = readRecord(file);
  if (!record) return fail(record.error());
  change(*record);
  // Paths are file names as the system gives them; one that is not UTF-8 cannot be a key
  // (it would no longer match), so it is refused rather than changed.
  const auto text = json::writeStateText(*record, json::InvalidUtf8::Refuse);
  if (!text) return fail(errorf("writing {}: a path is not valid UTF-8", platform::pathText(file)));
  return writeStateFile(file, *text, kRecordMode);
}

}  // namespace velk::state
