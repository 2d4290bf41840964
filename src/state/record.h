#pragma once
// velk's own records that map a path to what velk knows of it (placed.json, trust.json): one JSON
// object, read whole and changed under its lock file like every state file.

#include <filesystem>
#include <functional>

#include "base/error.h"
#include "base/json.h"

namespace velk::state {

// The record in `file`: an object, empty when there is no file yet.
// Errors: "reading FILE: CAUSE", "parsing FILE: CAUSE" (also when the document is not an object).
Result<json::Value> readRecord(const std::filesystem::path& file);

// Reads the record under its lock, lets `change` edit it and writes it back atomically (mode
// 0600, in ~/.velk created as needed). A record that does not read is left as it is: the error
// of readRecord, or "writing FILE: CAUSE".
Result<void> updateRecord(const std::filesystem::path& file, const std::function<void(json::Value&)>& change);

}  // namespace velk::state
