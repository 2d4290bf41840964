#include "e2e/support/sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/sha256.h"

namespace velk::test {

std::string velkBinary() { return VELK_BINARY; }

void Sandbox::markPlaced(const fs::path& projectDir) const {
  const fs::path dir = projectDir.empty() ? project : projectDir;
  const fs::path file = home / ".velk" / "placed.json";
  nlohmann::ordered_json record = fs::exists(file) ? nlohmann::ordered_json::parse(readFile(file))
                                                   : nlohmann::ordered_json::object();
  nlohmann::ordered_json& entries = record[fs::weakly_canonical(dir).string()];
  for (const char* sub : {".velk/shims", ".velk/store"}) {
    if (!fs::exists(dir / sub)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir / sub)) {
      if (e.is_regular_file()) entries[fs::relative(e.path(), dir).generic_string()] = platform::sha256Hex(readFile(e.path()));
    }
  }
  fs::create_directories(file.parent_path());
  writeFile(file, record.dump(2));
}

Sandbox::Sandbox() {
  home = root / "home";
  project = root / "project";
  bin = root / "bin";
  fs::create_directories(home);
  fs::create_directories(project);
  fs::create_directories(bin);
  path = bin.string();
}

fs::path Sandbox::script(const std::string& name, std::string_view body, const fs::path& dir) {
  const fs::path target = (dir.empty() ? bin : dir) / name;
  fs::create_directories(target.parent_path());
  writeFile(target, "#!/bin/sh\n" + std::string(body));
  ::chmod(target.c_str(), 0755);
  return target;
}

void Sandbox::useSystem(const std::vector<std::string>& programs) {
  for (const auto& p : programs) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
      const fs::path src = std::string(dir) + p;
      if (fs::exists(src)) {
        std::error_code ec;
        fs::create_symlink(src, bin / p, ec);
        break;
      }
    }
  }
}

std::vector<std::string> Sandbox::environment() const {
  std::map<std::string, std::string> vars{{"HOME", home.string()}, {"PATH", path}};
  for (const auto& [k, v] : env) {
    if (v) {
      vars[k] = *v;
    } else {
      vars.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

Output Sandbox::run(const std::vector<std::string>& argv, const fs::path& cwd) const {
  platform::RunOptions o;
  o.argv = argv;
  o.env = environment();
  o.cwd = cwd.empty() ? project : cwd;
  auto r = platform::run(o);
  if (!r) throw std::runtime_error("starting " + argv.front() + ": " + r.error().message());
  return {r->out, r->err, r->signal != 0 ? 128 + r->signal : r->exitCode};
}

Output Sandbox::velkWithExactEnv(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                 const fs::path& cwd) const {
  std::vector<std::string> argv{velkBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pointers = [](const std::vector<std::string>& v) {
    std::vector<char*> out;
    for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
  };
  auto cargv = pointers(argv);
  auto cenv = pointers(env);
  const fs::path outFile = root / "exact-env.out", errFile = root / "exact-env.err";
  const std::string dir = (cwd.empty() ? project : cwd).string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::chdir(dir.c_str()) != 0) {
      ::_exit(127);
    }
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) != pid) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  Output o{readFile(outFile), readFile(errFile), WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
  fs::remove(outFile);
  fs::remove(errFile);
  return o;
}

Output Sandbox::velk(const std::vector<std::string>& args, const fs::path& cwd) const {
  std::vector<std::string> argv{velkBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, cwd);
}

}  // namespace velk::test
