// The stub's own splitting of its command line, and the quoting of the
// interpreter's command line, checked against the C runtime that really
// splits it in the child.
#include <string.h>
#include <windows.h>

#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "tests/unit/unit_support.h"

namespace {

typedef std::vector<std::string> args;

// ---------------------------------------------------------------- splitter

struct split_case {
  const char *name;
  std::string line;
  args expected;  // argv[1..]
  code_page cp;
};

// Failures name the row, not its bytes.
void PrintTo(const split_case &c, std::ostream *os) { *os << c.name; }

class SplitTable : public ::testing::TestWithParam<split_case> {};

TEST_P(SplitTable, GivesExpectedArguments) {
  const split_case &c = GetParam();
  SKIP_FOR_CODE_PAGE(c.cp);
  char storage[512];
  char *argv[32];
  memset(storage, 'Z', sizeof storage);
  int argc = split_command_line(c.line.c_str(), storage, c.line.size() + 1, argv, 32);
  ASSERT_GE(argc, 1);
  args got(argv + 1, argv + argc);
  EXPECT_EQ(got, c.expected);
  // Everything lies inside the storage it was given.
  for (int i = 1; i < argc; i++) {
    EXPECT_GE(argv[i], storage);
    EXPECT_LE(argv[i] + strlen(argv[i]), storage + c.line.size());
  }
}

const split_case split_cases[] = {
    {"program_only", "prog", {}, any_code_page},
    {"empty_line", "", {}, any_code_page},
    {"program_trailing_blanks", "prog \t ", {}, any_code_page},
    {"program_word_unquoted", "C:\\dir\\a.exe x", {"x"}, any_code_page},
    {"program_word_quoted_with_blank", "\"C:\\my dir\\a.exe\" x  y", {"x", "y"}, any_code_page},
    {"program_word_quote_then_text", "\"a b\"c d", {"c", "d"}, any_code_page},
    {"program_word_unclosed_quote", "\"a b c", {}, any_code_page},
    // In the program word a backslash escapes nothing.
    {"program_word_backslash_quote", "\"C:\\dir\\\" x", {"x"}, any_code_page},
    {"blank_and_tab_runs", "p  a \t\t b\t", {"a", "b"}, any_code_page},
    {"quote_stretches", "p \"a b\" c\"d e\"f", {"a b", "cd ef"}, any_code_page},
    {"tab_in_stretch", "p \"a\tb\"", {"a\tb"}, any_code_page},
    {"empty_quotes", "p \"\"", {""}, any_code_page},
    {"two_empty_arguments", "p \"\" \"\" x", {"", "", "x"}, any_code_page},
    {"empty_quotes_inside_word", "p a\"\"b", {"ab"}, any_code_page},
    {"unclosed_stretch", "p \"a  b", {"a  b"}, any_code_page},
    {"escaped_quote", "p a\\\"b", {"a\"b"}, any_code_page},
    {"escaped_quote_in_stretch", "p \"a\\\" b\"", {"a\" b"}, any_code_page},
    {"escaped_quote_alone", "p \\\"", {"\""}, any_code_page},
    {"backslashes_pass", "p C:\\dir\\ \\\\server\\share", {"C:\\dir\\", "\\\\server\\share"},
     any_code_page},
    // Only the backslash right before the quote counts: the one before it
    // passes as it is.
    {"two_backslashes_then_quote", "p a\\\\\"b c\"", {"a\\\"b", "c"}, any_code_page},
    {"backslashes_then_quote_in_stretch", "p \"a\\\\\" b", {"a\\\" b"}, any_code_page},
    {"trailing_backslash", "p a\\", {"a\\"}, any_code_page},
    {"wildcards_kept", "p *.php ?", {"*.php", "?"}, any_code_page},
    {"shell_characters_kept", "p a&b | %PATH% ^ !x! <>", {"a&b", "|", "%PATH%", "^", "!x!", "<>"},
     any_code_page},
    // 0x95 0x5C is one character in 932: its 0x5C escapes nothing.
    {"cp932_trail_backslash_before_quote", "p \"\x95\x5C\" x", {"\x95\x5C", "x"}, cp932_only},
    {"single_byte_backslash_before_quote", "p \"\x95\x5C\" x", {"\x95\" x"}, single_byte_only},
    {"cp932_trail_backslash_opens_stretch", "p \x95\x5C\"a b\"", {"\x95\x5C" "a b"}, cp932_only},
    {"single_byte_backslash_opens_nothing", "p \x95\x5C\"a b\"", {"\x95\"a", "b"},
     single_byte_only},
    {"cp932_lone_lead_byte_at_end", "p \x95", {"\x95"}, cp932_only},
    {"cp932_lone_lead_byte_in_stretch", "p \"\x95", {"\x95"}, cp932_only},
};

INSTANTIATE_TEST_SUITE_P(Split, SplitTable, ::testing::ValuesIn(split_cases), row_name());

TEST(Split, StorageMustHoldTheLine) {
  const char line[] = "p a b";
  char storage[16];
  char *argv[8];
  EXPECT_EQ(split_command_line(line, storage, sizeof line, argv, 8), 3);
  EXPECT_EQ(split_command_line(line, storage, sizeof line - 1, argv, 8), -1);
  EXPECT_EQ(split_command_line(line, storage, 0, argv, 8), -1);
}

TEST(Split, VectorMustHoldEveryArgument) {
  const char line[] = "p a b";
  char storage[16];
  char *argv[8];
  EXPECT_EQ(split_command_line(line, storage, sizeof storage, argv, 3), 3);
  EXPECT_EQ(split_command_line(line, storage, sizeof storage, argv, 2), -1);
  EXPECT_EQ(split_command_line("p", storage, sizeof storage, argv, 1), 1);
  EXPECT_EQ(split_command_line("p a", storage, sizeof storage, argv, 1), -1);
  EXPECT_EQ(split_command_line("p", storage, sizeof storage, argv, 0), -1);
}

TEST(Split, LongestCommandLine) {
  // One-byte arguments filling the longest line, in bytes.
  std::string line = "p";
  while (line.size() + 2 <= command_line_size - 1) line += " x";
  static char storage[command_line_size];
  static char *argv[command_line_size / 2 + 2];
  int argc = split_command_line(line.c_str(), storage, sizeof storage, argv,
                                (int)(sizeof argv / sizeof argv[0]));
  EXPECT_EQ(argc, 1 + (int)(line.size() - 1) / 2);
  EXPECT_STREQ(argv[argc - 1], "x");
}

// ---------------------------------------------------------------- quoter

struct quote_case {
  const char *name;
  std::string arg;
  std::string expected;
  code_page cp;
};

// Failures name the row, not its bytes.
void PrintTo(const quote_case &c, std::ostream *os) { *os << c.name; }

class QuoteTable : public ::testing::TestWithParam<quote_case> {};

TEST_P(QuoteTable, WritesExpectedBytes) {
  const quote_case &c = GetParam();
  SKIP_FOR_CODE_PAGE(c.cp);
  char cmd[256];
  size_t len = 0;
  cmd[0] = '\0';
  ASSERT_TRUE(append_quoted_argument(cmd, sizeof cmd, &len, c.arg.c_str()));
  EXPECT_EQ(std::string(cmd), c.expected);
  EXPECT_EQ(len, c.expected.size());
}

const quote_case quote_cases[] = {
    {"empty", "", "\"\"", any_code_page},
    {"plain", "a", "a", any_code_page},
    {"blank", "a b", "\"a b\"", any_code_page},
    {"tab", "a\tb", "\"a\tb\"", any_code_page},
    {"line_feed", "a\nb", "\"a\nb\"", any_code_page},
    {"vertical_tab", "\v", "\"\v\"", any_code_page},
    {"quote_inside", "a\"b", "\"a\\\"b\"", any_code_page},
    {"quote_alone", "\"", "\"\\\"\"", any_code_page},
    {"backslash_alone", "\\", "\\", any_code_page},
    {"trailing_backslash_unquoted", "C:\\dir\\", "C:\\dir\\", any_code_page},
    {"trailing_backslash_quoted", "a b\\", "\"a b\\\\\"", any_code_page},
    {"two_trailing_backslashes_quoted", "a b\\\\", "\"a b\\\\\\\\\"", any_code_page},
    {"backslash_before_quote", "a\\\"b", "\"a\\\\\\\"b\"", any_code_page},
    {"two_backslashes_before_quote", "a\\\\\"b", "\"a\\\\\\\\\\\"b\"", any_code_page},
    {"backslashes_elsewhere_unchanged", "\\\\server\\share x", "\"\\\\server\\share x\"",
     any_code_page},
    {"shell_characters_unquoted", "a&b|c<d>e^f%PATH%!x!", "a&b|c<d>e^f%PATH%!x!",
     any_code_page},
    // In 932 the 0x5C of 0x95 0x5C is no backslash and is never doubled.
    {"cp932_trail_at_end", "a \x95\x5C", "\"a \x95\x5C\"", cp932_only},
    {"single_byte_backslash_at_end", "a \x95\x5C", "\"a \x95\x5C\x5C\"", single_byte_only},
    {"cp932_trail_before_quote", "\x95\x5C\"", "\"\x95\x5C\\\"\"", cp932_only},
    {"single_byte_backslash_before_quote", "\x95\x5C\"", "\"\x95\\\\\\\"\"", single_byte_only},
    {"cp932_unquoted", "\x95\x5C", "\x95\x5C", any_code_page},
};

INSTANTIATE_TEST_SUITE_P(Quote, QuoteTable, ::testing::ValuesIn(quote_cases), row_name());

TEST(Quote, BlankSeparatesFromWhatCameBefore) {
  char cmd[64] = "prog";
  size_t len = 4;
  ASSERT_TRUE(append_quoted_argument(cmd, sizeof cmd, &len, "a"));
  ASSERT_TRUE(append_quoted_argument(cmd, sizeof cmd, &len, ""));
  ASSERT_TRUE(append_quoted_argument(cmd, sizeof cmd, &len, "b c"));
  EXPECT_STREQ(cmd, "prog a \"\" \"b c\"");
  EXPECT_EQ(len, strlen(cmd));
}

TEST(Quote, OverflowLeavesCommandUnchanged) {
  // ' "c d"' needs 6 bytes after "ab", and the terminator one more.
  for (size_t size = 3; size <= 9; size++) {
    char cmd[16];
    memset(cmd, 'Z', sizeof cmd);
    strcpy(cmd, "ab");
    size_t len = 2;
    bool fits = append_quoted_argument(cmd, size, &len, "c d");
    EXPECT_EQ(fits, size == 9) << size;
    EXPECT_STREQ(cmd, fits ? "ab \"c d\"" : "ab") << size;
    EXPECT_EQ(len, fits ? 8u : 2u) << size;
    for (size_t i = size; i < sizeof cmd; i++) EXPECT_EQ(cmd[i], 'Z') << size << " at " << i;
  }
}

TEST(Quote, OverflowInTheEscapes) {
  // Escaped backslashes before the closing quote are where a count slips.
  char cmd[16];
  size_t len = 0;
  EXPECT_FALSE(append_quoted_argument(cmd, 7, &len, "a \\\\"));  // "a \\\\" is 8 bytes
  EXPECT_EQ(len, 0u);
  EXPECT_STREQ(cmd, "");
  EXPECT_FALSE(append_quoted_argument(cmd, 8, &len, "a \\\\"));
  EXPECT_TRUE(append_quoted_argument(cmd, 9, &len, "a \\\\"));
  EXPECT_STREQ(cmd, "\"a \\\\\\\\\"");
}

// ------------------------------------------------- round trip through msvcrt

// Starts echo_args.exe with the quoted arguments and returns what its C
// runtime split them into.
args round_trip(const args &in, const std::string &scratch, std::string *cmdline) {
  std::string helper = exe_directory() + "\\echo_args.exe";
  std::string out = scratch + "\\argv.bin";
  DeleteFileA(out.c_str());
  static char cmd[command_line_size];
  size_t len = 0;
  cmd[0] = '\0';
  bool fits = append_quoted_argument(cmd, sizeof cmd, &len, helper.c_str()) &&
              append_quoted_argument(cmd, sizeof cmd, &len, out.c_str());
  for (const std::string &a : in) fits = fits && append_quoted_argument(cmd, sizeof cmd, &len, a.c_str());
  *cmdline = cmd;
  if (!fits) return {"(command line too long)"};
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(helper.c_str(), cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return {"(echo_args.exe not started, error " + std::to_string(GetLastError()) + ")"};
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  if (status != 0) return {"(echo_args.exe exit status " + std::to_string(status) + ")"};
  std::string bytes = read_file(out);
  args got;
  for (size_t start = 0, nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
    got.push_back(bytes.substr(start, nul - start));
  return got;
}

class RoundTrip : public ScratchTest {};

TEST_F(RoundTrip, TrickyArguments) {
  args tricky = {"", "a", "a b", " ", "\t", "  lead", "trail  ", "a\tb", "\"", "\"\"",
                 "\"\"\"", "a\"b\"c", "\\", "\\\\", "\\\"", "\\\\\"", "a\\\\\\\"b",
                 "a b\\", "a b\\\\\\", "C:\\dir\\", "C:\\my dir\\", "\\\\server\\share",
                 "\\ \\", "\\\"\\\"", "&|<>^()%!", "%PATH%", "!PATH!", "a^&b", "*", "?.txt",
                 "\"*\"", "'a b'", "a\nb", "\v", "-c", "--", "/c", "x=\"1 2\""};
  for (const quote_case &c : quote_cases) tricky.push_back(c.arg);
  if (ansi_is_cp932()) {
    for (const char *a : {"\x95\x5C", "a \x95\x5C", "\x95\x5C\"", "\x95\x5C\\\"",
                          "\"\x95\x5C\"", "\x83\x5C \x83\x5C", "\x81\x40", "a\x81\x40" "b",
                          "\xB1\x5C", "\x82\xA0\\"})
      tricky.push_back(a);
  }
  std::string cmdline;
  args got = round_trip(tricky, dir, &cmdline);
  EXPECT_EQ(got, tricky) << "command line: " << cmdline;
}

TEST_F(RoundTrip, SeededRandomArguments) {
  // Pieces the arguments are made of: whole characters of the code page.
  std::vector<std::string> pieces = {" ", "\t", "\"", "\\", "a", "b", "*", "?", "&", "%",
                                     "!", "^", "|", "<", ">", "'", "\n", "-"};
  if (ansi_is_cp932()) {
    for (const char *p : {"\x95\x5C", "\x83\x5C", "\x81\x5C", "\x8A\xBF", "\x82\xA0",
                          "\x81\x40", "\xB1"})
      pieces.push_back(p);
  } else {
    for (const char *p : {"\x95", "\xE9", "\xFC"}) pieces.push_back(p);
  }
  const unsigned seed = 20260101;
  std::mt19937 random(seed);
  for (int round = 0; round < 30; round++) {
    args in;
    int count = 1 + (int)(random() % 12);
    for (int i = 0; i < count; i++) {
      std::string a;
      int length = (int)(random() % 13);
      for (int j = 0; j < length; j++) a += pieces[random() % pieces.size()];
      in.push_back(a);
    }
    std::string cmdline;
    args got = round_trip(in, dir, &cmdline);
    ASSERT_EQ(got, in) << "seed " << seed << ", round " << round << ", command line: "
                       << cmdline;
  }
}

}  // namespace
