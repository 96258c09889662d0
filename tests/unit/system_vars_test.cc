// The escape that puts path values into PHP double-quoted strings, and the
// "__system.php" written with it.
#include "common/system_vars.h"

#include <string.h>
#include <windows.h>

#include <ostream>
#include <string>

#include "tests/unit/unit_support.h"

namespace {

struct escape_case {
  const char *name;
  std::string source;
  std::string expected;
};

// Failures name the row, not its bytes.
void PrintTo(const escape_case &c, std::ostream *os) { *os << c.name; }

class EscapeTable : public ::testing::TestWithParam<escape_case> {};

TEST_P(EscapeTable, WritesExpectedBytes) {
  const escape_case &c = GetParam();
  char out[256];
  memset(out, 'Z', sizeof out);
  char *result = escape_backslashes(c.source.c_str(), out);
  EXPECT_EQ(result, out);
  EXPECT_EQ(std::string(out), c.expected);
  // Nothing is written past the terminator.
  EXPECT_EQ(out[c.expected.size() + 1], 'Z');
}

const escape_case escape_cases[] = {
    {"empty", "", ""},
    {"no_specials", "C:WINDOWS.x_y-z ~1 'a' {b} %c%", "C:WINDOWS.x_y-z ~1 'a' {b} %c%"},
    {"windows_dir", "D:\\WINDOWS", "D:\\\\WINDOWS"},
    {"temp_dir_trailing_backslash", "D:\\TEMP\\", "D:\\\\TEMP\\\\"},
    {"unc_path", "\\\\server\\share", "\\\\\\\\server\\\\share"},
    {"dollar", "C:\\$Recycle$", "C:\\\\\\$Recycle\\$"},
    {"php_code_injection", "{${phpinfo()}}", "{\\${phpinfo()}}"},
    {"double_quote", "a\"b\"", "a\\\"b\\\""},
    {"backslash_before_quote", "\\\"", "\\\\\\\""},
    // The walk is byte by byte: the second byte 0x5C of a double-byte
    // character is doubled too, which PHP reads back as the one byte.
    {"cp932_trail_backslash", "C:\\\x95\x5C", "C:\\\\\x95\x5C\x5C"},
    {"cp932_trail_backslash_mid",
     "\x83\x5C"
     "ft",
     "\x83\x5C\x5C"
     "ft"},
    {"high_bytes_pass", "\x81\x40\xE0\xFC\xFF", "\x81\x40\xE0\xFC\xFF"},
};

INSTANTIATE_TEST_SUITE_P(Escape, EscapeTable, ::testing::ValuesIn(escape_cases), row_name());

TEST(Escape, EveryOtherBytePassesUnchanged) {
  char source[256];
  int n = 0;
  for (int b = 1; b < 256; b++)
    if (b != '\\' && b != '$' && b != '"') source[n++] = (char)b;
  source[n] = '\0';
  char out[512];
  escape_backslashes(source, out);
  EXPECT_STREQ(out, source);
}

TEST(Escape, LongestPathFillsTwiceItsLengthPlusOne) {
  // A 1023-byte value of nothing but escaped bytes needs the whole
  // 2 * 1023 + 1 bytes; the byte behind them stays untouched.
  std::string source(1023, '\\');
  source[500] = '$';
  source[1022] = '"';
  static char out[2 * 1023 + 1 + 16];
  memset(out, 'Z', sizeof out);
  escape_backslashes(source.c_str(), out);
  EXPECT_EQ(strlen(out), 2u * 1023);
  EXPECT_EQ(out[2 * 1023], '\0');
  EXPECT_EQ(out[2 * 1023 + 1], 'Z');
  // 500 escaped backslashes, then the escaped dollar.
  EXPECT_EQ(std::string(out + 998, 6), "\\\\\\$\\\\");
  EXPECT_EQ(std::string(out + 2044, 2), "\\\"");
}

class SystemVars : public ScratchTest {};

// What follows the assignments, CR LF as written: where PHP has a code page
// of its own for paths (7.1 and later), the ANSI values are converted to it.
const std::string conversion =
    "\tif (function_exists('sapi_windows_cp_conv')) {\r\n"
    "\t\t$VOK_WINDOWS = sapi_windows_cp_conv(sapi_windows_cp_get('ansi'), sapi_windows_cp_get(), "
    "$VOK_WINDOWS);\r\n"
    "\t\t$VOK_SYSTEM = sapi_windows_cp_conv(sapi_windows_cp_get('ansi'), sapi_windows_cp_get(), "
    "$VOK_SYSTEM);\r\n"
    "\t\t$VOK_TEMP = sapi_windows_cp_conv(sapi_windows_cp_get('ansi'), sapi_windows_cp_get(), "
    "$VOK_TEMP);\r\n"
    "\t\t$VOK_CURRENT = sapi_windows_cp_conv(sapi_windows_cp_get('ansi'), sapi_windows_cp_get(), "
    "$VOK_CURRENT);\r\n"
    "\t\t$VOK_SELF = sapi_windows_cp_conv(sapi_windows_cp_get('ansi'), sapi_windows_cp_get(), "
    "$VOK_SELF);\r\n"
    "\t}\r\n";

TEST_F(SystemVars, WritesTheAssignmentsThenTheConversion) {
  std::string target = at("__system.php");
  ASSERT_TRUE(write_system_vars(target.c_str(), "D:\\WINDOWS", "D:\\WINDOWS\\system32",
                                "D:\\TEMP\\", "E:\\a $b", "E:\\x\\\"a.exe"));
  EXPECT_EQ(read_file(target),
            "<?php\r\n"
            "\t$VOK_WINDOWS = \"D:\\\\WINDOWS\";\r\n"
            "\t$VOK_SYSTEM = \"D:\\\\WINDOWS\\\\system32\";\r\n"
            "\t$VOK_TEMP = \"D:\\\\TEMP\\\\\";\r\n"
            "\t$VOK_CURRENT = \"E:\\\\a \\$b\";\r\n"
            "\t$VOK_SELF = \"E:\\\\x\\\\\\\"a.exe\";\r\n" +
                conversion + "?>\r\n");
}

// The data folder comes sixth, escaped as the five, and is converted in the
// same block; a cached tree's reader takes it only where the environment has it.
TEST_F(SystemVars, DataFolderIsTheSixthValue) {
  std::string target = at("__system.php");
  ASSERT_TRUE(write_system_vars(target.c_str(), "W", "S", "T", "C", "E:\\a.exe",
                                "C:\\Users\\\x83\x5c\\$d"));
  std::string head = conversion.substr(0, conversion.size() - 4);
  EXPECT_EQ(read_file(target),
            "<?php\r\n\t$VOK_WINDOWS = \"W\";\r\n\t$VOK_SYSTEM = \"S\";\r\n"
            "\t$VOK_TEMP = \"T\";\r\n\t$VOK_CURRENT = \"C\";\r\n"
            "\t$VOK_SELF = \"E:\\\\a.exe\";\r\n"
            "\t$VOK_DATA = \"C:\\\\Users\\\\\x83\x5c\x5c\\\\\\$d\";\r\n" +
                head +
                "\t\tif (isset($VOK_DATA)) $VOK_DATA = sapi_windows_cp_conv("
                "sapi_windows_cp_get('ansi'), sapi_windows_cp_get(), $VOK_DATA);\r\n"
                "\t}\r\n?>\r\n");
  std::string reader = at("reader.php");
  ASSERT_TRUE(write_system_vars_reader(reader.c_str()));
  std::string text = read_file(reader);
  EXPECT_NE(text.find("\tif (isset($_SERVER[\"VOK_DATA\"])) $VOK_DATA = $_SERVER[\"VOK_DATA\"];\r\n"
                      "\telseif (getenv(\"VOK_DATA\") !== false) $VOK_DATA = getenv(\"VOK_DATA\");"
                      "\r\n" +
                      head),
            std::string::npos);
}

// The cached mode's file, whole: each of the five from $_SERVER, else
// getenv(), the data folder's only where it is set, then the conversion.
TEST_F(SystemVars, ReaderTakesEveryValueFromTheEnvironment) {
  std::string reader = at("reader.php");
  ASSERT_TRUE(write_system_vars_reader(reader.c_str()));
  std::string expected = "<?php\r\n";
  for (const char *name : {"VOK_WINDOWS", "VOK_SYSTEM", "VOK_TEMP", "VOK_CURRENT", "VOK_SELF"}) {
    std::string n = name;
    expected += "\t$" + n + " = isset($_SERVER[\"" + n + "\"]) ? $_SERVER[\"" + n +
                "\"] : getenv(\"" + n + "\");\r\n";
  }
  expected +=
      "\tif (isset($_SERVER[\"VOK_DATA\"])) $VOK_DATA = $_SERVER[\"VOK_DATA\"];\r\n"
      "\telseif (getenv(\"VOK_DATA\") !== false) $VOK_DATA = getenv(\"VOK_DATA\");\r\n" +
      conversion.substr(0, conversion.size() - 4) +
      "\t\tif (isset($VOK_DATA)) $VOK_DATA = sapi_windows_cp_conv("
      "sapi_windows_cp_get('ansi'), sapi_windows_cp_get(), $VOK_DATA);\r\n"
      "\t}\r\n?>\r\n";
  EXPECT_EQ(read_file(reader), expected);
}

TEST_F(SystemVars, TruncatesAnExistingFile) {
  std::string target = at("__system.php");
  ASSERT_TRUE(write_file(target, std::string(5000, 'x')));
  ASSERT_TRUE(write_system_vars(target.c_str(), "", "", "", "", ""));
  EXPECT_EQ(read_file(target),
            "<?php\r\n\t$VOK_WINDOWS = \"\";\r\n\t$VOK_SYSTEM = \"\";\r\n"
            "\t$VOK_TEMP = \"\";\r\n\t$VOK_CURRENT = \"\";\r\n\t$VOK_SELF = \"\";\r\n" +
                conversion + "?>\r\n");
}

TEST_F(SystemVars, LongestValuesAreWrittenWhole) {
  std::string target = at("__system.php");
  std::string longest(1023, '\\');
  ASSERT_TRUE(write_system_vars(target.c_str(), longest.c_str(), "a", "b", "c", longest.c_str()));
  std::string escaped(2046, '\\');
  EXPECT_EQ(read_file(target), "<?php\r\n\t$VOK_WINDOWS = \"" + escaped +
                                   "\";\r\n\t$VOK_SYSTEM = \"a\";\r\n\t$VOK_TEMP = \"b\";\r\n"
                                   "\t$VOK_CURRENT = \"c\";\r\n\t$VOK_SELF = \"" +
                                   escaped + "\";\r\n" + conversion + "?>\r\n");
}

TEST_F(SystemVars, FailsWhenTargetCannotBeOpened) {
  std::string target = at("missing\\__system.php");
  EXPECT_FALSE(write_system_vars(target.c_str(), "a", "b", "c", "d", "e"));
  EXPECT_FALSE(path_exists(target));
  // A directory in the target's place cannot be opened for writing either.
  ASSERT_TRUE(CreateDirectoryA(at("__system.php").c_str(), nullptr));
  EXPECT_FALSE(write_system_vars(at("__system.php").c_str(), "a", "b", "c", "d", "e"));
}

}  // namespace
