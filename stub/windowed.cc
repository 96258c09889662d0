#include "stub/windowed.h"

#include <string.h>

#include "common/launch.h"
#include "common/run_control.h"
#include "stub/failure_text.h"
#include "stub/own_settings.h"

namespace {

// The user32 routines a windowed run uses, found at run time.
struct user32_routines {
  decltype(&RegisterClassW) register_class;
  decltype(&CreateWindowExW) create_window;
  decltype(&DefWindowProcW) default_procedure;
  decltype(&GetMessageW) get_message;
  decltype(&DispatchMessageW) dispatch_message;
  decltype(&MessageBoxW) message_box;
};
user32_routines user32;

CRITICAL_SECTION tail_lock;
stderr_tail tail;
HANDLE reader_thread = 0;

bool load_user32() {
  HMODULE module = LoadLibraryW(L"user32.dll");
  if (!module) return false;
  user32.register_class =
      (decltype(user32.register_class))(void *)GetProcAddress(module, "RegisterClassW");
  user32.create_window =
      (decltype(user32.create_window))(void *)GetProcAddress(module, "CreateWindowExW");
  user32.default_procedure =
      (decltype(user32.default_procedure))(void *)GetProcAddress(module, "DefWindowProcW");
  user32.get_message = (decltype(user32.get_message))(void *)GetProcAddress(module, "GetMessageW");
  user32.dispatch_message =
      (decltype(user32.dispatch_message))(void *)GetProcAddress(module, "DispatchMessageW");
  user32.message_box = (decltype(user32.message_box))(void *)GetProcAddress(module, "MessageBoxW");
  return user32.register_class && user32.create_window && user32.default_procedure &&
         user32.get_message && user32.dispatch_message && user32.message_box;
}

// A session that ends: agreed to, then the stop of a logoff; Windows ends
// the process once WM_ENDSESSION has been answered.
LRESULT CALLBACK session_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION) {
    if (w) run_control_end_session();
    return 0;
  }
  return user32.default_procedure(window, message, w, l);
}

// Top-level, for a message-only window gets no session messages; never shown.
DWORD WINAPI session_window(void *) {
  WNDCLASSW window_class;
  ZeroMemory(&window_class, sizeof window_class);
  window_class.lpfnWndProc = session_procedure;
  window_class.hInstance = GetModuleHandleW(0);
  window_class.lpszClassName = VOK_SESSION_WINDOW_CLASS;
  if (!user32.register_class(&window_class) ||
      !user32.create_window(0, VOK_SESSION_WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0, 0, 0,
                            window_class.hInstance, 0))
    return 1;
  MSG message;
  while (user32.get_message(&message, 0, 0, 0) > 0) user32.dispatch_message(&message);
  return 0;
}

// PHP's standard error: passed on where we have one, its end kept.
DWORD WINAPI read_stderr(void *pipe) {
  // Static, yet this thread's alone: there is one reader, and nothing else
  // touches it.
  static char chunk[512];
  HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
  DWORD n, written;
  while (ReadFile(pipe, chunk, sizeof chunk, &n, 0) && n > 0) {
    if (out && out != INVALID_HANDLE_VALUE) WriteFile(out, chunk, n, &written, 0);
    EnterCriticalSection(&tail_lock);
    keep_stderr_tail(&tail, chunk, n);
    LeaveCriticalSection(&tail_lock);
  }
  CloseHandle(pipe);
  return 0;
}

bool start_stderr_reader() {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, 0, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0)) return false;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  reader_thread = CreateThread(0, 0, read_stderr, read_end, 0, 0);
  if (!reader_thread) {
    CloseHandle(read_end);
    CloseHandle(write_end);
    return false;
  }
  run_interpreter_without_window(write_end);
  return true;
}

const WCHAR *file_name(const WCHAR *path) {
  const WCHAR *name = path;
  for (const WCHAR *p = path; *p; p++)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  return name;
}

}  // namespace

bool windowed_run() {
  const pack_settings *settings = own_settings();
  return settings && (settings->flags & setting_windowed);
}

bool windowed_start() {
  InitializeCriticalSection(&tail_lock);
  if (!load_user32()) return false;
  HANDLE thread = CreateThread(0, 0, session_window, 0, 0, 0);
  if (thread) CloseHandle(thread);
  return start_stderr_reader();
}

void windowed_message(const char *format, const char *argument, WCHAR *out, size_t units) {
  size_t len = 0;
  out[0] = L'\0';
  const char *mark = strstr(format, "%s");
  struct {
    const char *bytes;
    size_t n;
    UINT code_page;
  } parts[] = {{format, mark ? (size_t)(mark - format) : strlen(format), 932},
               {argument ? argument : "", mark && argument ? strlen(argument) : 0, CP_ACP},
               {mark ? mark + 2 : "", mark ? strlen(mark + 2) : 0, 932}};
  for (const auto &part : parts) {
    if (part.n == 0 || len + 1 >= units) continue;
    int got = MultiByteToWideChar(part.code_page, 0, part.bytes, (int)part.n, out + len,
                                  (int)(units - 1 - len));
    if (got > 0) len += (size_t)got;
    out[len] = L'\0';
  }
}

void windowed_show_failure(const WCHAR *message, const WCHAR *own_path) {
  // Static (too large for the stack); the main thread's alone, it reads the
  // reader thread's tail under its lock.
  static WCHAR text[stderr_tail_size + 1024];
  // What PHP's last child still holds of the pipe is not waited for long.
  if (reader_thread) WaitForSingleObject(reader_thread, 1000);
  EnterCriticalSection(&tail_lock);
  compose_failure_text(message, &tail, text, sizeof text / sizeof *text);
  LeaveCriticalSection(&tail_lock);
  if (user32.message_box)
    user32.message_box(0, text, file_name(own_path), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
