// Colour in the report: only when standard output is a terminal (a pseudo-terminal here), and
// never with NO_COLOR or TERM=dumb.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "e2e/support/sandbox.h"
#include "e2e/support/texts.h"

namespace velk::test {
namespace {

struct PtyRun {
  std::string out;  // everything written to the terminal (standard output and error)
  int status = -1;
};

// The null-terminated array execve takes; the strings must outlive it.
std::vector<char*> cStrings(const std::vector<std::string>& words) {
  std::vector<char*> out;
  out.reserve(words.size() + 1);
  for (const auto& w : words) out.push_back(const_cast<char*>(w.c_str()));
  out.push_back(nullptr);
  return out;
}

// Runs velk with `args` in the project, its standard output and error on a new pseudo-terminal;
// with `stdoutFile`, standard output goes to that file instead and only standard error is the
// terminal.
PtyRun velkOnPty(const Sandbox& sb, const std::vector<std::string>& args, const fs::path& stdoutFile = {}) {
  std::vector<std::string> argv{velkBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto env = sb.environment();
  auto argp = cStrings(argv);
  auto envp = cStrings(env);
  const std::string dir = sb.project.string();
  const std::string outFile = stdoutFile.string();

  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(126);
    if (!outFile.empty()) {
      const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, 1) < 0) _exit(125);
      ::close(fd);
    }
    ::execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  PtyRun r;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child's side is closed
    }
  }
  ::close(master);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

const std::string kGreen = "\x1b[32m";
const std::string kRed = "\x1b[31m";
const std::string kReset = "\x1b[0m";

// A terminal turns "\n" into "\r\n".
std::string onTerminal(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string green(const std::string& s) { return kGreen + s + kReset; }
std::string red(const std::string& s) { return kRed + s + kReset; }

TEST(Colour, ReportIsColouredOnlyOnATerminal) {
  Sandbox sb;
  sb.env["TERM"] = "xterm";
  sb.script("claude", "echo 'claude 1.0.0'\n");
  sb.script("gh", "echo 'gh version 2.40.1'\n");
  writeFile(sb.project / "velk.yaml", "provider: claude\ntools:\n- name: gh\n  version: '>=2'\n- name: fd\n");

  const std::string plain = kHeading +
                            "  OK  provider: claude\n"
                            "  OK  gh v2.40.1 (>=2)\n"
                            "  FAIL  fd — not found\n"
                            "\nSome items are missing or outdated. Run 'velk install' to fix.\n";
  const std::string coloured =
      kHeading + "  " + green("OK") + "  provider: claude\n  " + green("OK") + "  gh v2.40.1 (>=2)\n  " +
      red("FAIL") + "  fd — not found\n\n" +
      red("Some items are missing or outdated. Run 'velk install' to fix.") + "\n";

  auto r = velkOnPty(sb, {"check"});
  EXPECT_EQ(r.out, onTerminal(coloured));
  EXPECT_EQ(r.status, 1);

  // Piped: unchanged.
  const auto piped = sb.velk({"check"});
  EXPECT_EQ(piped.out, plain);

  // Asked for plain output: unchanged on the terminal too. An empty NO_COLOR asks nothing.
  for (const auto& [name, value] : {std::pair{"NO_COLOR", "1"}, std::pair{"TERM", "dumb"}}) {
    auto saved = sb.env;
    sb.env[name] = value;
    r = velkOnPty(sb, {"check"});
    EXPECT_EQ(r.out, onTerminal(plain)) << name;
    sb.env = saved;
  }
  sb.env["NO_COLOR"] = "";
  r = velkOnPty(sb, {"check"});
  EXPECT_EQ(r.out, onTerminal(coloured));

  // A pass is green throughout, the launch line included.
  writeFile(sb.project / "velk.yaml", "provider: claude\n");
  r = velkOnPty(sb, {});
  EXPECT_EQ(r.out, onTerminal(kHeading + "  " + green("OK") + "  provider: claude\n\n" +
                              green("All checks passed! Launching provider...") + "\nclaude 1.0.0\n"));
  EXPECT_EQ(r.status, 0);
}

// Colour only where standard output itself is a terminal and nobody asked for plain text: not
// when only standard error is one, never in a JSON document, never with NO_COLOR set to any
// text; an unset TERM is no request for plain output.
TEST(Colour, OnlyStandardOutputOnATerminalIsColoured) {
  Sandbox sb;
  sb.env["TERM"] = "xterm";
  sb.script("claude", "echo 'claude 1.0.0'\n");
  writeFile(sb.project / "velk.yaml", "provider: claude\n");
  const std::string plain = kHeading + "  OK  provider: claude\n\nAll checks passed!\n";
  const std::string coloured =
      kHeading + "  " + green("OK") + "  provider: claude\n\n" + green("All checks passed!") + "\n";

  const fs::path file = sb.root / "stdout.txt";
  auto r = velkOnPty(sb, {"check"}, file);
  EXPECT_EQ(readFile(file), plain);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);

  r = velkOnPty(sb, {"check", "--json"});
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.starts_with("{")) << r.out;

  for (const char* value : {"0", " ", "false"}) {
    sb.env["NO_COLOR"] = value;
    EXPECT_EQ(velkOnPty(sb, {"check"}).out, onTerminal(plain)) << "NO_COLOR=" << value;
    EXPECT_EQ(velkOnPty(sb, {"install", "--no-launch"}).out,
              onTerminal("\nVelk — final check\n──────────────────\n  OK  provider: claude\n\nAll checks passed!\n"))
        << "NO_COLOR=" << value;
  }
  sb.env["NO_COLOR"] = std::nullopt;
  sb.env["TERM"] = std::nullopt;
  EXPECT_EQ(velkOnPty(sb, {"check"}).out, onTerminal(coloured));
  EXPECT_EQ(velkOnPty(sb, {"install", "--no-launch"}).out,
            onTerminal("\nVelk — final check\n──────────────────\n  " + green("OK") + "  provider: claude\n\n" +
                       green("All checks passed!") + "\n"));
}

}  // namespace
}  // namespace velk::test
