// The end of a run: every case main can reach, from what happened to
// whether the directory goes, what is said, the wait and the status.
#include "stub/run_end.h"

#include "common/run_control.h"
#include "tests/unit/unit_support.h"

namespace {

// Runs a table of run endings through run_dir_goes and decide_run_end, the two decisions taken
// before and after the directory's removal. Each row holds the facts known before the removal, the
// result of the removal and the expected answers. The one test body compares them and derives the
// expected message, wait and failure display from stopped and failed, so the rows need not spell
// these out. The stop status is cast to int to fit the rows' signed status.
const int stop = (int)control_c_exit_status;

struct end_case {
  // Becomes part of the test's name through row_name(), and googletest wants such names unique and
  // made of letters, digits and underscores.
  const char *name;
  run_facts facts;
  // Where goes is false no removal takes place, and the rows set removed to false. A stop can
  // still arrive then, as in cached_run_stopped_at_its_end.
  struct {
    bool removed;        // what the removal gave, where there was one
    bool stopped_after;  // a stop during the removal
  } removal;
  // In these rows goes needs a directory that was made, and besides that a run, a stop, a damaged
  // payload or a refused command; after other failures the directory stays. A told of
  // stub_dir_not_removed replaces success only: an earlier failure keeps its own outcome even when
  // the removal fails too.
  struct {
    bool goes;
    stub_outcome told;
    bool stopped, failed, keep_lock_file;
    int status;
  } want;
};

class RunEnd : public ::testing::TestWithParam<end_case> {};

TEST_P(RunEnd, Decided) {
  const end_case &c = GetParam();
  EXPECT_EQ(run_dir_goes(&c.facts), c.want.goes);
  // Gets the removal's result whether or not there was a removal; the facts tell the two apart. A
  // removed of false makes ran_and_not_removed a failure, but leaves cached_run a success, since
  // that run made no directory.
  run_end end = decide_run_end(&c.facts, c.removal.removed, c.removal.stopped_after);
  EXPECT_EQ(end.outcome, c.want.told);
  EXPECT_EQ(end.stopped, c.want.stopped);
  EXPECT_EQ(end.print_message, !c.want.stopped);
  EXPECT_EQ(end.wait, !c.want.stopped);
  EXPECT_EQ(end.failed, c.want.failed);
  // Both conditions matter: stopped_during_the_run has failed set through its exit code 1, yet
  // shows nothing because the user stopped it.
  EXPECT_EQ(end.show_failure, !c.want.stopped && c.want.failed);
  // In the table this is the opposite of removed, so the lock file is also kept where nothing was
  // made.
  EXPECT_EQ(end.keep_lock_file, c.want.keep_lock_file);
  // A stop overrides everything else. Otherwise a program that ran passes on its own code, even
  // when its directory stays: 7 remains 7, and 0 remains 0 although failed is set. Without a run
  // the outcome itself is the status, except that a refused command reports
  // stub_interpreter_not_started.
  EXPECT_EQ(end.status, c.want.status);
}

// facts: made, ran, damaged, stopped, outcome, exit_status; removal: removed,
// stopped_after; want: goes, told, stopped, failed, keep_lock_file, status.
const end_case end_cases[] = {
    // A fresh run.
    {"ran_and_removed",
     {true, true, false, false, stub_success, 0},
     {true, false},
     {true, stub_success, false, false, false, 0}},
    {"ran_with_status_3",
     {true, true, false, false, stub_success, 3},
     {true, false},
     {true, stub_success, false, true, false, 3}},
    {"ran_and_not_removed",
     {true, true, false, false, stub_success, 0},
     {false, false},
     {true, stub_dir_not_removed, false, true, true, 0}},
    {"ran_status_kept_when_not_removed",
     {true, true, false, false, stub_success, 7},
     {false, false},
     {true, stub_dir_not_removed, false, true, true, 7}},
    {"ran_then_stopped_during_removal",
     {true, true, false, false, stub_success, 0},
     {true, true},
     {true, stub_success, true, false, false, stop}},
    {"ran_then_stopped_and_not_removed",
     {true, true, false, false, stub_success, 0},
     {false, true},
     {true, stub_dir_not_removed, true, true, true, stop}},
    {"stopped_during_the_run",
     {true, true, false, true, stub_success, 1},
     {true, false},
     {true, stub_success, true, true, false, stop}},
    // Fresh failures.
    {"stopped_while_unpacking",
     {true, false, false, true, stub_not_unpacked, 0},
     {true, false},
     {true, stub_not_unpacked, true, true, false, stop}},
    {"stopped_and_not_removed",
     {true, false, false, true, stub_not_unpacked, 0},
     {false, false},
     {true, stub_not_unpacked, true, true, true, stop}},
    {"command_refused",
     {true, false, false, false, stub_command_refused, 0},
     {true, false},
     {true, stub_command_refused, false, true, false, stub_interpreter_not_started}},
    {"command_refused_not_removed",
     {true, false, false, false, stub_command_refused, 0},
     {false, false},
     {true, stub_command_refused, false, true, true, stub_interpreter_not_started}},
    {"payload_damaged",
     {true, false, true, false, stub_not_unpacked, 0},
     {true, false},
     {true, stub_not_unpacked, false, true, false, stub_not_unpacked}},
    {"payload_damaged_not_removed",
     {true, false, true, false, stub_not_unpacked, 0},
     {false, false},
     {true, stub_not_unpacked, false, true, true, stub_not_unpacked}},
    {"not_unpacked_stays",
     {true, false, false, false, stub_not_unpacked, 0},
     {false, false},
     {false, stub_not_unpacked, false, true, true, stub_not_unpacked}},
    {"a_stop_after_a_failure_is_no_stop",
     {true, false, false, false, stub_vars_not_written, 0},
     {false, true},
     {false, stub_vars_not_written, false, true, true, stub_vars_not_written}},
    {"interpreter_not_started_stays",
     {true, false, false, false, stub_interpreter_not_started, 0},
     {false, false},
     {false, stub_interpreter_not_started, false, true, true, stub_interpreter_not_started}},
    // Nothing made: the cache, an early stop, a failure before the directory.
    {"cached_run",
     {false, true, false, false, stub_success, 0},
     {false, false},
     {false, stub_success, false, false, true, 0}},
    {"cached_run_with_status_2",
     {false, true, false, false, stub_success, 2},
     {false, false},
     {false, stub_success, false, true, true, 2}},
    {"cached_run_stopped",
     {false, true, false, true, stub_success, 0},
     {false, false},
     {false, stub_success, true, false, true, stop}},
    {"cached_run_stopped_at_its_end",
     {false, true, false, false, stub_success, 0},
     {false, true},
     {false, stub_success, true, false, true, stop}},
    {"cached_payload_damaged",
     {false, false, false, false, stub_not_unpacked, 0},
     {false, false},
     {false, stub_not_unpacked, false, true, true, stub_not_unpacked}},
    {"cached_command_refused",
     {false, false, false, false, stub_command_refused, 0},
     {false, false},
     {false, stub_command_refused, false, true, true, stub_interpreter_not_started}},
    {"stopped_before_anything",
     {false, false, false, true, stub_success, 0},
     {false, true},
     {false, stub_success, true, false, true, stop}},
    {"data_folder_not_made",
     {false, false, false, false, stub_data_not_made, 0},
     {false, false},
     {false, stub_data_not_made, false, true, true, stub_data_not_made}},
    {"dir_not_created",
     {false, false, false, false, stub_dir_not_created, 0},
     {false, false},
     {false, stub_dir_not_created, false, true, true, stub_dir_not_created}},
};

// ValuesIn takes the whole array, so a new row becomes a test of its own without any change here.
INSTANTIATE_TEST_SUITE_P(Stub, RunEnd, ::testing::ValuesIn(end_cases), row_name());

}  // namespace
