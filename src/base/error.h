#pragma once
// Errors are values: every fallible operation returns Result<T>. A layer adds context once, as
// "context: cause"; the kind and exit code of the innermost cause stay visible to callers
// through wrapping, which is all any caller asks of the cause.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

// fmt's core alone: enough for errorf and the formatter below, and much less to compile in
// every file that returns a Result. A file that needs more of fmt includes it itself.
#include <fmt/core.h>

namespace velk {

enum class ErrorKind {
  Generic,
  NotFound,  // the thing asked for does not exist (a file, an account, a project)
  Exit,      // the command already said everything; end the process with exitCode()
  Busy,      // another process holds what is needed: the usage text would not help
  Resource,  // velk itself lacks descriptors, processes or memory; the message ends in the OS's
             // reason after the last ": "
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Generic)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind k) const { return kind_ == k; }
  int exitCode() const { return exitCode_; }

  // An error that ends the process with `code` without printing anything more.
  static Error exit(int code) {
    Error e("exit", ErrorKind::Exit);
    e.exitCode_ = code;
    return e;
  }

  friend Error wrap(std::string_view context, const Error& cause);

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Generic;
  int exitCode_ = 1;
};

template <typename T = void>
using Result = std::expected<T, Error>;

// "context: cause", keeping the cause's kind and exit code.
Error wrap(std::string_view context, const Error& cause);

template <typename... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
Error notFoundf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...), ErrorKind::NotFound);
}

// Convenience for returning an error from a function whose result is Result<T>.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// The error for a failed system call, worded as the OS states it: "open /x: No such file or
// directory". ENOENT gives the NotFound kind.
Error osError(std::string_view op, std::string_view path, int err);
Error osError(std::string_view op, int err);

}  // namespace velk

// An error formats as its message, with "{}" only: the string formatter's padding would need
// the whole of fmt/format.h here.
template <>
struct fmt::formatter<velk::Error> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const velk::Error& e, fmt::format_context& ctx) const {
    auto out = ctx.out();
    for (char c : e.message()) *out++ = c;
    return out;
  }
};
