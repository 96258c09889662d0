// What a.exe says at the end of a run and where it waits for a key: the
// language chosen, the final message as UTF-16 text, and the decision to
// wait taken on its inputs.
#include "stub/outcome_message.h"

#include <windows.h>

#include <string>

#include "stub/console_wait.h"
#include "tests/unit/unit_support.h"

namespace {

const LANGID japanese = MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN);
const LANGID us_english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
const LANGID german = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
const LANGID chinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);

TEST(SpokenLanguage, AutoFollowsThePrimaryUiLanguageAndAnUnknownSettingIsJapanese) {
  struct {
    unsigned char setting;
    LANGID ui;
    message_language spoken;
  } cases[] = {
      {messages_ja, us_english, messages_ja},
      {messages_ja, japanese, messages_ja},
      {messages_en, japanese, messages_en},
      {messages_en, us_english, messages_en},
      {messages_auto, japanese, messages_ja},
      {messages_auto, us_english, messages_en},
      {messages_auto, german, messages_en},
      {messages_auto, chinese, messages_en},
      {messages_auto, LANG_JAPANESE, messages_ja},  // a neutral Japanese
      {messages_auto, 0, messages_en},
      {7, us_english, messages_ja},
  };
  for (const auto &c : cases)
    EXPECT_EQ(spoken_language(c.setting, c.ui), c.spoken) << int(c.setting) << " " << c.ui;
}

std::wstring message_of(stub_outcome outcome, const char *directory, message_language language,
                        int units = outcome_message_units) {
  static WCHAR text[outcome_message_units + 1];
  text[units] = L'#';
  int n = outcome_message(outcome, directory, language, text, units);
  EXPECT_EQ(text[n], 0);
  EXPECT_EQ(text[units], L'#') << "wrote past the buffer";
  return std::wstring(text, n);
}

TEST(OutcomeMessage, JapaneseIsTheCodePage932TextAsUtf16WithTheDirectoryInIt) {
  EXPECT_EQ(message_of(stub_dir_not_created, "C:\\T\\vok0", messages_ja),
            L"エラー：一時処理用のディレクトリ C:\\T\\vok0 を作成できません。");
  EXPECT_EQ(message_of(stub_vars_not_written, "C:\\T\\vok0", messages_ja),
            L"エラー：システム変数をファイル C:\\T\\vok0\\__system.php に書き込みできません。");
  // The three php.ini outcomes say one thing, as do the two of php.exe.
  for (stub_outcome o : {stub_config_not_copied, stub_config_not_read, stub_config_not_written})
    EXPECT_EQ(message_of(o, "C:\\T\\vok0", messages_ja), L"エラー： php.ini を読み込めません。");
  for (stub_outcome o : {stub_interpreter_not_started, stub_command_refused})
    EXPECT_EQ(message_of(o, "C:\\T\\vok0", messages_ja), L"エラー： php.exe を起動できません。");
}

TEST(OutcomeMessage, EveryOutcomeHasAnAsciiEnglishLineNamingTheDirectoryWhereJapaneseDoes) {
  for (int o = stub_dir_not_created; o <= stub_command_refused; o++) {
    stub_outcome outcome = (stub_outcome)o;
    std::wstring en = message_of(outcome, "C:\\T\\vok0", messages_en);
    std::wstring ja = message_of(outcome, "C:\\T\\vok0", messages_ja);
    ASSERT_FALSE(en.empty()) << o;
    EXPECT_EQ(en.compare(0, 7, L"Error: "), 0) << o;
    EXPECT_EQ(en.find(L"C:\\T\\vok0") != std::wstring::npos,
              ja.find(L"C:\\T\\vok0") != std::wstring::npos)
        << o;
    EXPECT_EQ(en.find_first_of(L"%\r\n"), std::wstring::npos) << o;
    for (WCHAR c : en) EXPECT_LT(c, 0x80) << o;
    // The bytes a file is given are the same words with the line end.
    std::string bytes = outcome_format(outcome, messages_en);
    EXPECT_EQ(bytes.back(), '\n');
  }
  EXPECT_EQ(message_of(stub_success, "C:\\T\\vok0", messages_en), L"");
  EXPECT_EQ(outcome_format(stub_success, messages_ja), nullptr);
}

TEST(OutcomeMessage, TheDirectoryIsConvertedFromTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "for code page 1252";
  EXPECT_EQ(message_of(stub_dir_not_removed, "C:\\caf\xe9\\vok0", messages_ja),
            L"エラー：一時処理用のディレクトリ C:\\café\\vok0 を削除できません。");
}

TEST(OutcomeMessage, ABufferTooSmallGetsNothingAndStaysWithinItsUnits) {
  std::wstring whole = message_of(stub_not_unpacked, "C:\\T\\vok0", messages_en);
  int units = (int)whole.size();
  EXPECT_EQ(message_of(stub_not_unpacked, "C:\\T\\vok0", messages_en, units + 1), whole);
  EXPECT_EQ(message_of(stub_not_unpacked, "C:\\T\\vok0", messages_en, units), L"");
  EXPECT_EQ(message_of(stub_not_unpacked, "C:\\T\\vok0", messages_en, 12), L"");
  EXPECT_EQ(message_of(stub_config_not_read, "", messages_ja, 5), L"");
  std::string longest(path_size - 1, 'd');
  EXPECT_FALSE(message_of(stub_not_unpacked, longest.c_str(), messages_en).empty());
}

// A console of a.exe's own in Explorer's session: the one place to wait.
const wait_place double_clicked = {true, true, true, 1, window_shown, 1, true, false};

TEST(SomeoneCanAnswer, OnlyAConsoleOfItsOwnThatSomeoneSeesWaits) {
  struct {
    const char *name;
    void (*change)(wait_place *);
    bool waits;
  } cases[] = {
      {"double-clicked", [](wait_place *) {}, true},
      {"not asked", [](wait_place *p) { p->asked = false; }, false},
      {"input redirected", [](wait_place *p) { p->input_on_console = false; }, false},
      {"output redirected", [](wait_place *p) { p->output_on_console = false; }, false},
      {"shared with cmd", [](wait_place *p) { p->console_processes = 3; }, false},
      {"no console (DETACHED_PROCESS)", [](wait_place *p) { p->console_processes = 0; }, false},
      {"no window (CREATE_NO_WINDOW)", [](wait_place *p) { p->window = window_none; }, false},
      {"a hidden window (SW_HIDE)", [](wait_place *p) { p->window = window_hidden; }, false},
      {"session 0", [](wait_place *p) { p->session = 0; }, false},
      {"a station not interactive", [](wait_place *p) { p->visible_station = false; }, false},
      // Wine's console on a Unix terminal has a window it never shows.
      {"Wine's terminal",
       [](wait_place *p) {
         p->window = window_hidden;
         p->wine = true;
       },
       true},
      {"Wine without a window",
       [](wait_place *p) {
         p->window = window_none;
         p->wine = true;
       },
       false},
      {"Wine in session 0",
       [](wait_place *p) {
         p->wine = true;
         p->session = 0;
       },
       false},
  };
  for (const auto &c : cases) {
    wait_place place = double_clicked;
    c.change(&place);
    EXPECT_EQ(someone_can_answer(&place), c.waits) << c.name;
  }
}

}  // namespace
