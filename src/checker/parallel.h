#pragma once
// Running the probes of a check side by side: each probe mostly waits for a program to answer,
// so a check takes about as long as its slowest probe instead of the sum of all.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace velk::checker {

// The most probes that ever run at once. A probe mostly waits (an interpreter starting, a
// version manager's shim resolving), so a project's whole tool list normally fits in one round
// and the check takes as long as its slowest probe; the bound only keeps a huge list from
// starting every program at the same moment.
inline constexpr std::size_t kMaxProbesAtOnce = 32;

// How many probes run at once with this much room: at most kMaxProbesAtOnce, four per processor
// (a probe that does work, an interpreter starting, needs a processor), and no more than the
// descriptors, processes and address space left under velk's limits allow (ulimit -n, -u, -v),
// so that a check which passes one probe at a time passes side by side too. At least one.
std::size_t probesAtOnce(const platform::Headroom& room);
// The same for the limits velk runs with now.
std::size_t probesAtOnce();

// What runBounded does with a job that threw (out of memory, say): `index` is the job's place in
// the list, `what` the exception's text. It must not throw itself; it gives the job's result an
// error of its own.
using JobFailed = std::function<void(std::size_t index, std::string_view what)>;

// Runs every job, at most `limit` at a time, taking them in list order, and returns when all
// have finished. The jobs must be independent of each other; each writes only its own result.
// When no thread can be started the jobs run one after another on the calling thread. No
// exception leaves a job: one that throws is handed to `failed` (when given) and the others run
// on.
void runBounded(const std::vector<std::function<void()>>& jobs, std::size_t limit, const JobFailed& failed = {});
// The same with the limit probesAtOnce() gives.
void runBounded(const std::vector<std::function<void()>>& jobs, const JobFailed& failed = {});

}  // namespace velk::checker
