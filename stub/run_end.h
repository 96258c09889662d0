#ifndef VOK_STUB_RUN_END_H
#define VOK_STUB_RUN_END_H

// How a run ends, decided from what happened: whether its directory goes,
// what is said, whether the console waits, and the status a.exe returns.

#include "stub/outcome.h"

// What main knows once the work is done.
struct run_facts {
  bool made;     // the extraction directory was made
  bool ran;      // PHP ran (fresh or from the cache)
  bool damaged;  // the payload failed its check
  bool stopped;  // a stop (Ctrl+C, a close) came before the clean-up
  stub_outcome outcome;
  unsigned long exit_status;  // PHP's, when it ran
};

struct run_end {
  stub_outcome outcome;  // the outcome told, the removal's failure included
  bool stopped;          // nothing is said then, and the status is a stop's
  bool print_message;
  bool failed;        // the outcome, or PHP's status, says so
  bool show_failure;  // a windowed a.exe shows its box
  bool wait;          // the console the run opened waits (on failure)
  bool keep_lock_file;
  int status;
};

// After a run, a stop, a command line refused before anything was unpacked
// or a payload that failed its check, the directory goes; after another
// failure it stays as it is for the message to point at, its lock file with
// it, so that a later run's sweep removes it.
bool run_dir_goes(const run_facts *facts);

// The rest, once the directory went (removed: all of it is gone) or stayed;
// stopped_after: a stop came during the removal, which after a run counts
// as a stop all the same.
run_end decide_run_end(const run_facts *facts, bool removed, bool stopped_after);

#endif
