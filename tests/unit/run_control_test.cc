// The run's answer to a Ctrl+C that comes after the interpreter phase began
// but before the interpreter, created suspended, was resumed: nothing of the
// application has run that could see it, so it stops the run.
#include "common/run_control.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// A Ctrl+C as the keys send it, to every process of a console of the
// test's own; true once the run's handler has seen it.
bool press_ctrl_c() {
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return false;
  for (int i = 0; i < 200 && !run_stopped(); i++) Sleep(25);
  return run_stopped();
}

}  // namespace

TEST(RunControl, ACtrlCBeforeTheInterpreterIsResumedStopsTheRun) {
  FreeConsole();
  if (!AllocConsole()) GTEST_SKIP() << "no console of its own here";
  SetConsoleCtrlHandler(0, FALSE);  // Ctrl+C not ignored, whatever was inherited
  run_control_start();
  ASSERT_TRUE(run_control_enter_interpreter());
  // A stand-in for the interpreter: echo_args beside the tests, which ends
  // at once with status 0 if it is resumed.
  WCHAR child[MAX_PATH];
  DWORD n = GetModuleFileNameW(0, child, MAX_PATH);
  while (n > 0 && child[n - 1] != L'\\') n--;
  ASSERT_GT(n, 0u);
  lstrcpynW(child + n, L"echo_args.exe", MAX_PATH - (int)n);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  ASSERT_TRUE(CreateProcessW(child, 0, 0, 0, FALSE, CREATE_SUSPENDED, 0, 0, &startup, &process));
  run_control_interpreter_started(process.hProcess);

  bool seen = press_ctrl_c();
  bool resumed = run_control_resume_interpreter(process.hThread);
  if (!resumed) TerminateProcess(process.hProcess, control_c_exit_status);
  WaitForSingleObject(process.hProcess, 10000);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run_control_interpreter_ended();
  run_control_finish();
  run_stop_flag = 0;
  FreeConsole();

  EXPECT_TRUE(seen) << "the Ctrl+C was left to an application that never saw it";
  EXPECT_FALSE(resumed);
  EXPECT_EQ(status, control_c_exit_status);
}
