// One capture from start to summary.
#pragma once

#include "capture/options.h"
#include "capture/progress.h"

// Checks the output, renders the range through the writer the format
// names, puts the output in place and says what was written. Throws the
// errors of capture/errors.h; progress is drawn while it runs.
void run_capture(const Options& options, Progress& progress);
