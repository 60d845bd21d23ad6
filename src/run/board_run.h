// A board run: every area of an areas file (areas_file.h), one after
// another in the file's order, each a run of its own with every guarantee
// of one (its locks, its undo journal, its log line and standard error
// line), and one summary at the end.
#pragma once

#include "run/run_driver.h"

namespace tamrik {

// Runs the areas of the file `run.words.areasFile` names, with the words
// of `run.arguments` but --areas and its file before each line's own (so
// -n and the options given there hold for every area). Every line is
// judged before any area is touched: one that no run could take is a
// misuse (the syntax screen, a line on standard error naming it, and 2).
// An area's error is told in its place and the next area goes on; a stop
// signal ends the board after the area it came in. Returns 0 when every
// area finished or had nothing to do, else the exit status of the first
// that did not; 128 plus the signal's number for a board a signal ended.
int runBoard(Run& run);

}  // namespace tamrik
