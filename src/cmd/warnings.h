#pragma once
// Warnings of the readers of velk.yaml and config.yaml, printed by the commands that read them.

#include <cstddef>
#include <string>
#include <vector>

namespace velk::cmd {

// Prints each as "warning: TEXT" on standard error, one line each, after flushing standard
// output so that the lines keep their place among velk's other output.
// A list printed before in this run (the same file read again) is not printed again.
void printWarnings(const std::vector<std::string>& warnings);

// How many warning lines this run has printed so far (`velk check --strict` fails on any).
std::size_t warningCount();

}  // namespace velk::cmd
