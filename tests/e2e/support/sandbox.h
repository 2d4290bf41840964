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

namespace velk::test {

namespace fs = std::filesystem;

struct Output {
  std::string out;
  std::string err;
  int status = -1;
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  fs::path root;     // everything lives below it; removed at the end
  fs::path home;     // HOME of velk and its children
  fs::path project;  // the default working directory
  fs::path bin;      // first (by default only) directory on PATH

  // Variables given to velk besides HOME and PATH; set one to nullopt to leave it out.
  std::map<std::string, std::optional<std::string>> env;
  // PATH given to velk; defaults to the bin directory.
  std::string path;

  // Writes an executable shell script `dir/name` (dir defaults to bin): "#!/bin/sh\n" + body.
  fs::path script(const std::string& name, std::string_view body, const fs::path& dir = {});
  // Symlinks system programs (found in /usr/bin or /bin) into the bin directory.
  void useSystem(const std::vector<std::string>& programs);

  static void write(const fs::path& file, std::string_view content);
  static std::string read(const fs::path& file);

  // Runs velk with `args` in `cwd` (default: project) with standard input empty.
  Output velk(const std::vector<std::string>& args, const fs::path& cwd = {}) const;
  // Runs any program the same way (e.g. bash for completion tests).
  Output run(const std::vector<std::string>& argv, const fs::path& cwd = {}) const;
  // Runs velk with exactly `env` (not environment()) and nothing folded: a name may stand in it
  // twice, as a process can inherit it, which the runners above and any shell would make one.
  Output velkWithExactEnv(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const fs::path& cwd = {}) const;

  std::vector<std::string> environment() const;
};

// The path of the velk binary under test.
std::string velkBinary();

}  // namespace velk::test
