#pragma once
// Running the probes of a check side by side: each probe mostly waits for a program to answer,
// so a check takes about as long as its slowest probe instead of the sum of all.

#include <cstddef>
#include <functional>
#include <vector>

namespace velk::checker {

// How many probes run at once. A probe mostly waits (an interpreter starting, a version manager's
// shim resolving), so a project's whole tool list normally fits in one round and the check takes
// as long as its slowest probe; the bound only keeps a huge list from starting every program at
// the same moment.
inline constexpr std::size_t kMaxProbesAtOnce = 32;

// Runs every job, at most `limit` at a time, taking them in list order, and returns when all
// have finished. The jobs must be independent of each other; each writes only its own result.
// When no thread can be started the jobs run one after another on the calling thread.
void runBounded(const std::vector<std::function<void()>>& jobs, std::size_t limit = kMaxProbesAtOnce);

}  // namespace velk::checker
