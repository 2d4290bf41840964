#pragma once
// A throw-away world for running the real velk binary: a temporary HOME, a project directory, a
// private bin directory for fake programs, and a controlled PATH (the bin directory only, unless
// a test links system programs into it or sets its own).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/json.h"
#include "support/scratch_dir.h"
#include "support/sha256.h"

namespace velk::test {

namespace fs = std::filesystem;
namespace json = testsupport::json;
using testsupport::modeOf;
using testsupport::readFile;
using testsupport::sha256Hex;
using testsupport::writeFile;

struct Output {
  std::string out;
  std::string err;
  int status = -1;
};

class Sandbox {
 public:
  Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

 private:
  // Before root, which is its path: removed at the end with everything in it, read-only
  // directories a test leaves behind included.
  testsupport::ScratchDir scratch_{"velk-e2e-"};

 public:
  fs::path root = scratch_.path;  // everything lives below it
  fs::path home;     // HOME of velk and its children
  fs::path project;  // the default working directory
  fs::path bin;      // first (by default only) directory on PATH

  // Variables given to velk besides HOME and PATH; set one to nullopt to leave it out.
  std::map<std::string, std::optional<std::string>> env;
  // PATH given to velk; defaults to the bin directory.
  std::string path;

  // Writes an executable shell script `dir/name` (dir defaults to bin): "#!/bin/sh\n" + body.
  fs::path script(const std::string& name, std::string_view body, const fs::path& dir = {});
  // Records every file below `projectDir` (default: project)/.velk/shims and .velk/store in
  // ~/.velk/placed.json, as velk's own install does for what it places: the test's hand-made
  // shims then count as velk's.
  void markPlaced(const fs::path& projectDir = {}) const;
  // Symlinks system programs (found in /usr/bin or /bin) into the bin directory.
  void useSystem(const std::vector<std::string>& programs);

  // Runs velk with `args` in `cwd` (default: project) with standard input empty.
  Output velk(const std::vector<std::string>& args, const fs::path& cwd = {}) const;
  // velk(), run again for as long as velk gave up waiting for a lock another run holds, as its
  // message tells the user to. For tests of many runs at once: how long each waits for the
  // others is the machine's load, not velk's doing, while what each run leaves is judged.
  Output velkUntilNotBusy(const std::vector<std::string>& args, const fs::path& cwd = {}) const;
  // Runs any program the same way (e.g. bash for completion tests).
  Output run(const std::vector<std::string>& argv, const fs::path& cwd = {}) const;
  // Runs velk with exactly `env` (not environment()) and nothing folded: a name may stand in it
  // twice, as a process can inherit it, which the runners above and any shell would make one.
  Output velkWithExactEnv(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const fs::path& cwd = {}) const;

  std::vector<std::string> environment() const;
};

// The path of the velk binary under test: the one this build made, unless the environment
// variable VELK_E2E_BINARY names another by its absolute path (an ASan build of velk, or the
// portable release binary), which the whole suite then runs instead.
std::string velkBinary();

// Where velk keeps its copy of the remote recipe file at `url`, as its manual says:
// ~/.velk/cache/SHA256-OF-URL.yaml below `home`.
fs::path recipeCacheFile(const fs::path& home, std::string_view url);

}  // namespace velk::test
