// The one report of how a capture failed, whatever the system.
#pragma once

#include "capture/progress.h"

// Called from a catch block: says what ended the run (capture/errors.h), on
// a line of its own after the progress line, and returns the exit status for
// it. stop_note follows the line about a stop.
int report_failure(Progress& progress, const char* stop_note);
