// What a windowed a.exe says in its box, how a run answers the console's
// control events, and where the application's data folder is: decided on
// their inputs alone, without a display, a session or a profile.
#include <windows.h>

#include <string>

#include "common/data_folder.h"
#include "common/run_control.h"
#include "stub/failure_text.h"
#include "tests/unit/unit_support.h"

namespace {

std::wstring compose(const wchar_t *message, const std::string &written, size_t units = 8192) {
  static stderr_tail tail;
  tail = stderr_tail();
  // Fed in pieces of 7 bytes, as a pipe hands them over.
  for (size_t at = 0; at < written.size(); at += 7)
    keep_stderr_tail(&tail, written.data() + at, written.size() - at < 7 ? written.size() - at : 7);
  static WCHAR out[8192];
  compose_failure_text(message, &tail, out, units);
  return out;
}

std::string numbered_lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; i++) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

std::wstring numbered_wide(int from, int to) {
  std::wstring text;
  for (int i = from; i <= to; i++)
    text += (i > from ? L"\n" : L"") + std::wstring(L"line ") + std::to_wstring(i);
  return text;
}

TEST(FailureText, MessageAloneWhenNothingWasWritten) {
  EXPECT_EQ(compose(L"エラー：php.exe\n", ""), L"エラー：php.exe");
  EXPECT_EQ(compose(L"status 3\n", "\r\n\r\n"), L"status 3");
}

TEST(FailureText, LastLinesFollowAnEmptyLine) {
  EXPECT_EQ(compose(L"m\n", "PHP Fatal error: x\r\nStack trace:\r\n#0 {main}\r\n"),
            L"m\n\nPHP Fatal error: x\nStack trace:\n#0 {main}");
  // The last 15 of 40 lines, without the line ends' CRs.
  EXPECT_EQ(compose(L"m", numbered_lines(1, 40)), L"m\n\n" + numbered_wide(26, 40));
}

TEST(FailureText, ALineCutInFrontIsLeftOut) {
  // 5000 bytes of one line, then two: only the whole ones stay.
  std::string written = std::string(5000, 'x') + "\nlast but one\nlast\n";
  EXPECT_EQ(compose(L"m", written), L"m\n\nlast but one\nlast");
  // One line longer than the tail: what is kept of it is shown.
  std::wstring only = compose(L"m", std::string(9000, 'y'));
  EXPECT_EQ(only, L"m\n\n" + std::wstring(stderr_tail_size, L'y'));
}

TEST(FailureText, Utf8WhereValidElseTheAnsiCodePage) {
  // PHP 7.1 and later write UTF-8.
  EXPECT_EQ(compose(L"m", "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf\n"), L"m\n\nデータ");
  // PHP 5 writes the ANSI code page.
  if (ansi_is_cp932()) {
    EXPECT_EQ(compose(L"m", "\x83\x66\x81\x5b\x83\x5e\n"), L"m\n\nデータ");
  } else {
    EXPECT_EQ(compose(L"m",
                      "Donn\xe9"
                      "es\n"),
              L"m\n\nDonnées");
  }
}

TEST(FailureText, CutToTheRoomGiven) {
  EXPECT_EQ(compose(L"message", "more\n", 5), L"mess");
  EXPECT_EQ(compose(L"m", "abcdef\n", 6), L"m\n\nab");
}

struct event_case {
  const char *name;
  DWORD session, event;
  control_response response;
  grace_source grace;
};

void PrintTo(const event_case &c, std::ostream *os) { *os << c.name; }

const event_case event_cases[] = {
    {"ctrl_c", 1, CTRL_C_EVENT, response_interrupt, grace_none},
    {"ctrl_break_service", 0, CTRL_BREAK_EVENT, response_interrupt, grace_none},
    {"close", 1, CTRL_CLOSE_EVENT, response_close, grace_close},
    {"close_service", 0, CTRL_CLOSE_EVENT, response_close, grace_close},
    // A user's session ends: Windows ends its processes after the logoff.
    {"logoff_user_session", 1, CTRL_LOGOFF_EVENT, response_close, grace_app},
    {"logoff_other_session", 7, CTRL_LOGOFF_EVENT, response_close, grace_app},
    // Services get every user's logoff: none of it is theirs.
    {"logoff_service", 0, CTRL_LOGOFF_EVENT, response_ignore, grace_none},
    {"shutdown_user_session", 2, CTRL_SHUTDOWN_EVENT, response_close, grace_app},
    {"shutdown_service", 0, CTRL_SHUTDOWN_EVENT, response_close, grace_service},
    {"unknown", 1, 3, response_not_ours, grace_none},
};

class ControlEvent : public ::testing::TestWithParam<event_case> {};

TEST_P(ControlEvent, Decided) {
  const event_case &c = GetParam();
  control_decision d = decide_control_event(c.session, c.event);
  EXPECT_EQ(d.response, c.response);
  EXPECT_EQ(d.grace, c.grace);
}

INSTANTIATE_TEST_SUITE_P(RunControl, ControlEvent, ::testing::ValuesIn(event_cases), row_name());

struct folder_case {
  const char *name;
  const wchar_t *appdata, *data_name;
  const wchar_t *folder;  // null: none
};

void PrintTo(const folder_case &c, std::ostream *os) { *os << c.name; }

const folder_case folder_cases[] = {
    {"profile", L"C:\\Users\\ä\\AppData\\Roaming", L"データ",
     L"C:\\Users\\ä\\AppData\\Roaming\\データ"},
    {"trailing_backslash", L"D:\\Roaming\\", L"App", L"D:\\Roaming\\App"},
    {"drive_root", L"D:\\", L"App", L"D:\\App"},
    {"share", L"\\\\server\\profiles\\u", L"App", L"\\\\server\\profiles\\u\\App"},
    {"relative", L"Roaming", L"App", nullptr},
    {"drive_relative", L"D:Roaming", L"App", nullptr},
    {"rooted_without_drive", L"\\Roaming", L"App", nullptr},
    {"device_form", L"\\\\?\\C:\\Roaming", L"App", nullptr},
    {"empty", L"", L"App", nullptr},
    {"no_name", L"C:\\Roaming", L"", nullptr},
};

class DataFolder : public ::testing::TestWithParam<folder_case> {};

TEST_P(DataFolder, Formed) {
  const folder_case &c = GetParam();
  WCHAR out[MAX_PATH];
  bool formed = form_data_folder(c.appdata, c.data_name, out, MAX_PATH);
  EXPECT_EQ(formed, c.folder != nullptr);
  if (formed && c.folder) {
    EXPECT_EQ(std::wstring(out), c.folder);
  }
}

INSTANTIATE_TEST_SUITE_P(DataFolder, DataFolder, ::testing::ValuesIn(folder_cases), row_name());

TEST(DataFolder, OneUnitTooManyGivesNone) {
  WCHAR out[12];
  EXPECT_TRUE(form_data_folder(L"C:\\abcd", L"efg", out, 12));  // 11 units and the NUL
  EXPECT_FALSE(form_data_folder(L"C:\\abcd", L"efgh", out, 12));
}

}  // namespace
