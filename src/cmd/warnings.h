#pragma once
// Warnings of the readers of velk.yaml and config.yaml, printed by the commands that read them.

#include <string>
#include <vector>

#include "cmd/context.h"

namespace velk::cmd {

// Prints each as "warning: TEXT" on the run's error stream, one line each, after flushing its
// output stream so that the lines keep their place among velk's other output. A list printed
// before in this run (the same file read again) is not printed again; ctx.warningLines counts
// the lines printed.
void printWarnings(Context& ctx, const std::vector<std::string>& warnings);

}  // namespace velk::cmd
