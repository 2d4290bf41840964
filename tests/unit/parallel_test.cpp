#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "checker/parallel.h"

namespace velk::checker {
namespace {

// Every job runs exactly once, no more than the bound run at any moment, and the bound's worth do
// run together; a bound of 0 is taken as 1. Each job holds until that many have started (an
// event, not a time), so the overlap shows however slowly a busy machine starts the threads; the
// guard only keeps a runner that never overlaps from hanging the test.
TEST(runBounded, RunsEveryJobOnceWithinTheBound) {
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
    SCOPED_TRACE(limit);
    const int bound = static_cast<int>(std::max<std::size_t>(limit, 1));
    std::vector<int> ran(12, 0);
    std::mutex m;
    std::condition_variable peakReached;
    int running = 0, most = 0;
    std::vector<std::function<void()>> jobs;
    for (std::size_t i = 0; i < ran.size(); ++i) {
      jobs.push_back([&, i] {
        {
          std::unique_lock lock(m);
          most = std::max(most, ++running);
          peakReached.notify_all();
          peakReached.wait_for(lock, std::chrono::seconds(60), [&] { return most >= bound; });
        }
        // Held a moment longer, so that a job started beyond the bound would meet the others.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(m);
        ++ran[i];
        --running;
      });
    }
    runBounded(jobs, limit);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), 1), 12);
    EXPECT_EQ(most, bound);
  }
}

TEST(runBounded, NoJobs) { runBounded({}, 8); }

// No exception leaves a job: each that throws is handed on with its place in the list, as out of
// memory for bad_alloc, and every other job still runs.
TEST(runBounded, AJobThatThrowsBecomesThatJobsFailure) {
  for (const std::size_t limit : {std::size_t{1}, std::size_t{4}}) {
    std::vector<std::string> failures(6);
    std::vector<int> ran(6, 0);
    std::vector<std::function<void()>> jobs;
    for (std::size_t i = 0; i < ran.size(); ++i) {
      jobs.push_back([&, i] {
        ++ran[i];
        if (i == 1) throw std::bad_alloc();
        if (i == 4) throw std::runtime_error("broken");
        if (i == 5) throw 5;
      });
    }
    runBounded(jobs, limit, [&](std::size_t i, std::string_view what) { failures[i] = what; });
    EXPECT_EQ(ran, std::vector<int>(6, 1));
    EXPECT_EQ(failures, (std::vector<std::string>{"", "out of memory", "", "", "broken", "unknown error"}));
  }
  // Without a handler the job's failure is dropped, and nothing ends the process.
  runBounded({[] { throw std::runtime_error("x"); }}, 1);
}

// The bound follows the processors and whatever of velk's limits is tightest, never below one.
TEST(probesAtOnce, FollowsProcessorsAndLimits) {
  const struct {
    platform::Headroom room;
    std::size_t want;
  } cases[] = {
      {{SIZE_MAX, SIZE_MAX, SIZE_MAX, 2}, 8},
      {{SIZE_MAX, SIZE_MAX, SIZE_MAX, 64}, kMaxProbesAtOnce},
      {{SIZE_MAX, SIZE_MAX, SIZE_MAX, 0}, 4},
      {{18, SIZE_MAX, SIZE_MAX, 8}, 2},  // ulimit -n 20 with velk's own three open
      {{5, SIZE_MAX, SIZE_MAX, 8}, 1},
      {{SIZE_MAX, 20, SIZE_MAX, 8}, 5},  // the guard process takes one of the 20
      {{SIZE_MAX, 0, SIZE_MAX, 8}, 1},
      {{SIZE_MAX, SIZE_MAX, std::size_t{100} << 20, 8}, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probesAtOnce(c.room), c.want) << c.room.files << " " << c.room.processes << " " << c.room.memory;
  }
}

}  // namespace
}  // namespace velk::checker
