// Which payload names stay below the extraction directory they are joined to.
#include "common/contained_name.h"

#include <ostream>
#include <string>

#include "tests/unit/unit_support.h"

namespace {

struct name_case {
  const char *name;
  std::string text;
  bool contained;
  code_page cp;
};

// Failures name the row, not its bytes.
void PrintTo(const name_case &c, std::ostream *os) { *os << c.name; }

class ContainedName : public ::testing::TestWithParam<name_case> {};

TEST_P(ContainedName, Judged) {
  const name_case &c = GetParam();
  SKIP_FOR_CODE_PAGE(c.cp);
  EXPECT_EQ(is_contained_name(c.text.c_str()), c.contained) << c.text;
}

const name_case name_cases[] = {
    // Names of an application folder.
    {"plain", "index.php", true, any_code_page},
    {"leading_backslash", "\\index.php", true, any_code_page},
    {"nested", "\\php\\ext\\php_mbstring.dll", true, any_code_page},
    {"dot_file", "\\.htaccess", true, any_code_page},
    {"dots_then_name", "\\..a", true, any_code_page},
    {"dots_inside", "\\a..b\\c.d.e", true, any_code_page},
    {"blank_inside", "\\my app\\x y.php", true, any_code_page},
    {"shell_characters", "\\a&b%c!d^e", true, any_code_page},
    {"device_word_longer", "\\CONSOLE\\NULL.txt\\COM10\\LPT00\\COMX\\auxiliary", true,
     any_code_page},
    // Nothing, and empty components.
    {"empty", "", false, any_code_page},
    {"backslash_only", "\\", false, any_code_page},
    {"two_leading_backslashes", "\\\\a", false, any_code_page},
    {"unc", "\\\\server\\share\\x", false, any_code_page},
    {"doubled_inside", "\\a\\\\b", false, any_code_page},
    {"trailing_backslash", "\\a\\", false, any_code_page},
    // Dot components, also the ones Windows trims to them.
    {"dot", ".", false, any_code_page},
    {"dot_dot", "..", false, any_code_page},
    {"leading_dot_dot", "\\..\\x", false, any_code_page},
    {"dot_dot_inside", "\\a\\..\\..\\x", false, any_code_page},
    {"dot_inside", "\\a\\.\\b", false, any_code_page},
    {"dot_dot_last", "\\a\\..", false, any_code_page},
    {"three_dots", "\\...", false, any_code_page},
    {"dot_blank", "\\a\\. \\b", false, any_code_page},
    {"dots_and_blanks", "\\. .", false, any_code_page},
    {"blanks_only", "\\   ", false, any_code_page},
    // Drives, streams and the other separator.
    {"colon", ":", false, any_code_page},
    {"drive_relative", "C:x", false, any_code_page},
    {"drive_absolute", "\\C:\\Windows", false, any_code_page},
    {"stream", "\\a.txt:evil", false, any_code_page},
    {"slash", "/", false, any_code_page},
    {"slash_root", "/etc/passwd", false, any_code_page},
    {"slash_separator", "\\a/../../x", false, any_code_page},
    {"slash_in_name", "\\a/b", false, any_code_page},
    // Device names, whatever their case, extension or trailing blanks.
    {"con", "\\CON", false, any_code_page},
    {"con_lower", "\\a\\con", false, any_code_page},
    {"nul_with_extension", "\\NUL.txt", false, any_code_page},
    {"nul_trailing_blank", "\\NUL ", false, any_code_page},
    {"aux_two_extensions", "\\x\\Aux.tar.gz", false, any_code_page},
    {"prn", "\\prn", false, any_code_page},
    {"com1", "\\COM1", false, any_code_page},
    {"com9", "\\com9.log", false, any_code_page},
    {"lpt1", "\\LPT1", false, any_code_page},
    {"conin", "\\CONIN$", false, any_code_page},
    {"conout", "\\conout$", false, any_code_page},
    {"com0", "\\COM0", false, any_code_page},
    {"lpt0_with_extension", "\\lpt0.txt", false, any_code_page},
    // The superscript digits of code page 1252 (0xB9, 0xB2, 0xB3); in 932
    // the same bytes are katakana, no device.
    {"com_superscript_one", "\\COM\xB9", false, single_byte_only},
    {"lpt_superscript_two", "\\x\\lpt\xB2.log", false, single_byte_only},
    {"com_superscript_three_blank", "\\Com\xB3 ", false, single_byte_only},
    {"cp932_com_katakana", "\\COM\xB9", true, cp932_only},
    {"com_superscript_four", "\\COM\xBC", true, single_byte_only},
    // Win32 drops trailing dots and blanks: the shorter name stays below.
    {"trailing_dot", "\\a.\\b.txt.", true, any_code_page},
    {"trailing_blank", "\\c.txt ", true, any_code_page},
    // 0x95 0x5C is one character in 932; in a single-byte code page its
    // 0x5C separates.
    {"cp932_trail_alone", "\\\x95\x5C", true, cp932_only},
    {"cp932_trail_then_name", "\\\x95\x5C\\a", true, cp932_only},
    {"cp932_trail_before_dot_dot", "\\\x95\x5C..", true, cp932_only},
    {"cp932_then_dot_dot", "\\\x95\x5C\\..", false, cp932_only},
    {"cp932_lone_lead_byte", "\\a\x95", true, cp932_only},
    {"single_byte_trailing_separator", "\\\x95\x5C", false, single_byte_only},
    {"single_byte_separator_then_dots", "\\\x95\x5C..", false, single_byte_only},
};

INSTANTIATE_TEST_SUITE_P(Names, ContainedName, ::testing::ValuesIn(name_cases), row_name());

// The packer refuses every fault, name_trimmed too: one listing name each.
struct fault_case {
  const char *name;
  std::string text;
  name_fault fault;
  code_page cp;
};

void PrintTo(const fault_case &c, std::ostream *os) { *os << c.name; }

class ComponentFault : public ::testing::TestWithParam<fault_case> {};

TEST_P(ComponentFault, Found) {
  const fault_case &c = GetParam();
  SKIP_FOR_CODE_PAGE(c.cp);
  EXPECT_EQ(component_fault(c.text.data(), c.text.size()), c.fault) << c.text;
}

const fault_case fault_cases[] = {
    {"plain", "index.php", name_fine, any_code_page},
    {"dot_file", ".htaccess", name_fine, any_code_page},
    {"blank_inside", "x y.php", name_fine, any_code_page},
    {"device_word_longer", "CONSOLE", name_fine, any_code_page},
    {"empty", "", name_empty, any_code_page},
    {"dot_dot", "..", name_dots_only, any_code_page},
    {"dots_and_blanks", ". .", name_dots_only, any_code_page},
    {"aux_php", "aux.php", name_device, any_code_page},
    {"nul", "nul", name_device, any_code_page},
    {"lpt1_log", "lpt1.log", name_device, any_code_page},
    {"device_trailing_dot", "CON.", name_device, any_code_page},
    {"colon", "a:b", name_not_plain, any_code_page},
    {"slash", "a/b", name_not_plain, any_code_page},
    {"wildcard", "a*b", name_not_plain, any_code_page},
    {"question_mark", "a?", name_not_plain, any_code_page},
    {"quote_pipe_angle", "\"|<>", name_not_plain, any_code_page},
    {"control", "a\tb", name_not_plain, any_code_page},
    {"cp932_trail_0x7c", "\x83\x7C", name_fine, cp932_only},
    {"trailing_dot", "b.txt.", name_trimmed, any_code_page},
    {"trailing_blank", "c.txt ", name_trimmed, any_code_page},
    {"trailing_dot_blank", "d. .x. ", name_trimmed, any_code_page},
    {"cp932_trail_0x5c", "\x95\x5C", name_fine, cp932_only},
    {"cp932_ending_in_dot", "\x95\x5C.", name_trimmed, cp932_only},
};

INSTANTIATE_TEST_SUITE_P(Names, ComponentFault, ::testing::ValuesIn(fault_cases), row_name());

// --data NAME: one or two folder names, by the same rule in UTF-16.
struct data_case {
  const char *name;
  std::wstring text;
  name_fault fault;
};

void PrintTo(const data_case &c, std::ostream *os) { *os << c.name; }

class DataName : public ::testing::TestWithParam<data_case> {};

TEST_P(DataName, Judged) {
  const data_case &c = GetParam();
  EXPECT_EQ(data_name_fault(c.text.c_str(), 63), c.fault);
}

const data_case data_cases[] = {
    {"one", L"Invoices", name_fine},
    {"two", L"Acme\\Invoices", name_fine},
    {"beyond_ansi", L"\u7530\u4E2D\\\U00010400", name_fine},
    {"longest", std::wstring(31, L'a') + L"\\" + std::wstring(31, L'b'), name_fine},
    {"too_long", std::wstring(64, L'a'), name_too_long},
    {"three", L"a\\b\\c", name_too_deep},
    {"empty", L"", name_empty},
    {"leading_separator", L"\\Acme", name_empty},
    {"trailing_separator", L"Acme\\", name_empty},
    {"doubled_separator", L"Acme\\\\x", name_empty},
    {"dot_dot", L"..", name_dots_only},
    {"dot_dot_second", L"Acme\\..", name_dots_only},
    {"drive", L"C:\\x", name_not_plain},
    {"slash", L"Acme/Invoices", name_not_plain},
    {"wildcard", L"Acme*", name_not_plain},
    {"device", L"Acme\\nul.txt", name_device},
    {"device_superscript", L"COM\u00B9", name_device},
    {"device_lpt0", L"lpt0", name_device},
    {"not_device_superscript_four", L"COM\u2074", name_fine},
    {"trailing_dot", L"Acme.", name_trimmed},
    {"trailing_blank", L"Acme\\x ", name_trimmed},
};

INSTANTIATE_TEST_SUITE_P(Names, DataName, ::testing::ValuesIn(data_cases), row_name());

}  // namespace
