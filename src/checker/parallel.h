#pragma once
// Running the probes of a check side by side: each probe mostly waits for a program to answer,
// so a check takes about as long as its slowest probe instead of the sum of all.

#include <cstddef>
#include <functional>
#include <vector>

namespace velk::checker {

// How many probes run at once: enough to hide the slow ones behind each other, few enough that a
// large project does not start dozens of programs together on a small machine.
inline constexpr std::size_t kMaxProbesAtOnce = 8;

// Runs every job, at most `limit` at a time, taking them in list order, and returns when all
// have finished. The jobs must be independent of each other; each writes only its own result.
// When no thread can be started the jobs run one after another on the calling thread.
void RunBounded(const std::vector<std::function<void()>>& jobs, std::size_t limit = kMaxProbesAtOnce);

}  // namespace velk::checker
