#include "checker/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace velk::checker {

void runBounded(const std::vector<std::function<void()>>& jobs, std::size_t limit) {
  std::atomic<std::size_t> next{0};
  // Each worker takes the next job not yet taken until none is left.
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) jobs[i]();
  };
  const std::size_t workers = std::min(std::max<std::size_t>(limit, 1), jobs.size());
  {
    std::vector<std::jthread> helpers;
    // The calling thread is one of the workers.
    for (std::size_t n = 1; n < workers; ++n) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones running share the rest
      }
    }
    work();
  }  // the helpers are joined here
}

}  // namespace velk::checker
