// The end of a run as one decision (stub/run_end.h).
#include "stub/run_end.h"

#include "common/run_control.h"

bool run_dir_goes(const run_facts *facts) {
  return facts->made &&
         (facts->ran || facts->stopped || facts->damaged || facts->outcome == stub_command_refused);
}

run_end decide_run_end(const run_facts *facts, bool removed, bool stopped_after) {
  run_end end;
  end.outcome = facts->outcome;
  if (facts->ran && run_dir_goes(facts) && !removed) end.outcome = stub_dir_not_removed;
  // A Ctrl+C during the removal after the run: it finished all the same.
  end.stopped = facts->stopped || (facts->ran && stopped_after);
  end.print_message = !end.stopped;
  end.failed = end.outcome != stub_success || facts->exit_status != 0;
  end.show_failure = !end.stopped && end.failed;
  end.wait = !end.stopped;
  // A directory that stayed keeps its lock file for the sweep.
  end.keep_lock_file = !removed;
  // The application's own status when it ran, else what went wrong.
  end.status = end.stopped                           ? (int)control_c_exit_status
               : end.outcome == stub_command_refused ? stub_interpreter_not_started
               : facts->ran                          ? (int)facts->exit_status
                                                     : end.outcome;
  return end;
}
