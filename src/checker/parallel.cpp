#include "checker/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "platform/process.h"

namespace velk::checker {

namespace {

// What one more probe running at once costs, beyond what velk itself keeps: its output pipe,
// the descriptor that tells of its end and the /dev/null its child opens before its program
// runs (in a copy of velk's table, under the same limit); a worker thread, the probe, and a
// program the probe may start in turn (an interpreter behind a shim); a worker thread's stack
// and the probe's buffers.
constexpr std::size_t kFilesPerProbe = 4;
constexpr std::size_t kProcessesPerProbe = 3;
constexpr std::size_t kMemoryPerProbe = std::size_t{16} << 20;
// Kept free for velk's own work beside the probes (reading files, an account's probe, the guard
// that ends the probes with velk, and its socket).
constexpr std::size_t kFilesReserved = 9;
constexpr std::size_t kProcessesReserved = 3;
constexpr std::size_t kMemoryReserved = std::size_t{32} << 20;
constexpr std::size_t kProbesPerProcessor = 4;

std::size_t fits(std::size_t room, std::size_t reserved, std::size_t each) {
  return room > reserved ? (room - reserved) / each : 0;
}

}  // namespace

std::size_t probesAtOnce(const platform::Headroom& room) {
  std::size_t n = std::min(kMaxProbesAtOnce, std::max<std::size_t>(room.processors, 1) * kProbesPerProcessor);
  n = std::min(n, fits(room.files, kFilesReserved, kFilesPerProbe));
  n = std::min(n, fits(room.processes, kProcessesReserved, kProcessesPerProbe));
  n = std::min(n, fits(room.memory, kMemoryReserved, kMemoryPerProbe));
  return std::max<std::size_t>(n, 1);
}

std::size_t probesAtOnce() { return probesAtOnce(platform::headroom()); }

void runBounded(const std::vector<std::function<void()>>& jobs, std::size_t limit, const JobFailed& failed) {
  // The jobs are probes: what keeps their processes from outliving velk is set up once for all.
  const platform::ProbeBatch batch;
  std::atomic<std::size_t> next{0};
  const auto tell = [&](std::size_t i, std::string_view what) noexcept {
    // Out of memory, the report may not be able to say so either: the job's result stays as it
    // was, and the check still ends with a report instead of an abort.
    try {
      if (failed) failed(i, what);
    } catch (...) {
    }
  };
  const auto runOne = [&](std::size_t i) {
    try {
      jobs[i]();
    } catch (const std::bad_alloc&) {
      tell(i, "out of memory");
    } catch (const std::exception& e) {
      tell(i, e.what());
    } catch (...) {
      tell(i, "unknown error");
    }
  };
  // Each worker takes the next job not yet taken until none is left.
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) runOne(i);
  };
  const std::size_t workers = std::min(std::max<std::size_t>(limit, 1), jobs.size());
  {
    std::vector<std::jthread> helpers;
    // The calling thread is one of the workers.
    for (std::size_t n = 1; n < workers; ++n) {
      try {
        helpers.emplace_back(work);
      } catch (const std::exception&) {
        break;  // no more threads (or memory for them) to be had: the ones running share the rest
      }
    }
    work();
  }  // the helpers are joined here
}

void runBounded(const std::vector<std::function<void()>>& jobs, const JobFailed& failed) {
  runBounded(jobs, jobs.size() <= 1 ? 1 : probesAtOnce(), failed);
}

}  // namespace velk::checker
