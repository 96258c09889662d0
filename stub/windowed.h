#ifndef VOK_STUB_WINDOWED_H
#define VOK_STUB_WINDOWED_H

#include <stddef.h>
#include <windows.h>

// A windowed a.exe (pkvok --windowed) runs in the GUI subsystem: it has no
// console, and PHP gets one without a window. Its own failures and a PHP
// that ends with a status other than 0 are said in a message box, with the
// last lines PHP wrote to standard error. user32 is loaded at run time, by
// a windowed a.exe alone: a console a.exe that loaded it would no longer
// receive the console's logoff and shutdown events.

// The class of the hidden top-level window that answers the session's end.
#define VOK_SESSION_WINDOW_CLASS L"VokSessionWindow"

// True when this a.exe's settings ask for a windowed run.
bool windowed_run();

// Before anything is made: loads user32 and starts the hidden window's
// thread, whose WM_ENDSESSION stops the run as a logoff does; then the pipe
// that PHP's standard error goes through and the thread that reads it,
// passing every byte on to our own standard error where a caller gave us
// one. False when user32 cannot be had: the run goes on without either.
bool windowed_start();

// The message of a stub failure from one of the texts of common/messages.h:
// format in code page 932, its one %s (if any) argument in the ANSI code
// page. out holds units UTF-16 units.
void windowed_message(const char *format, const char *argument, WCHAR *out, size_t units);

// Shows message and what PHP last wrote to standard error in a box titled
// with this a.exe's file name, and returns when the user closed it.
void windowed_show_failure(const WCHAR *message, const WCHAR *own_path);

#endif
