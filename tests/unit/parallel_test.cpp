#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "checker/parallel.h"

namespace velk::checker {
namespace {

// Every job runs exactly once, and no more than the bound run at any moment; a bound of 0 is
// taken as 1. The jobs sleep so that a missing bound would show as overlap.
TEST(runBounded, RunsEveryJobOnceWithinTheBound) {
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
    SCOPED_TRACE(limit);
    std::vector<int> ran(12, 0);
    std::atomic<int> running{0}, most{0};
    std::vector<std::function<void()>> jobs;
    for (std::size_t i = 0; i < ran.size(); ++i) {
      jobs.push_back([&, i] {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++ran[i];
        --running;
      });
    }
    runBounded(jobs, limit);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), 1), 12);
    EXPECT_LE(most.load(), static_cast<int>(std::max<std::size_t>(limit, 1)));
    EXPECT_GE(most.load(), 1);
  }
}

TEST(runBounded, NoJobs) { runBounded({}, 8); }

}  // namespace
}  // namespace velk::checker
