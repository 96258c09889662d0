// Which names of one folder pkvok takes for one file: the same after case
// folding and Win32's trimming, or one the other's 8.3 short name.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "packer/packer.h"

namespace {

struct listed {
  const wchar_t *name;
  const wchar_t *short_name;  // as the listing gives it; empty for none
};

struct folder_case {
  const char *row;
  std::vector<listed> names;
  int clashing;  // index of the first name refused, -1 for none
  bool by_short_name;
};

void PrintTo(const folder_case &c, std::ostream *os) { *os << c.row; }

class FoldedNames : public ::testing::TestWithParam<folder_case> {};

TEST_P(FoldedNames, OneFileOrTwo) {
  const folder_case &c = GetParam();
  // Both orders: a.exe unpacks in the listing's order, which the volume picks.
  for (bool reversed : {false, true}) {
    std::vector<listed> names = c.names;
    if (reversed) names.assign(c.names.rbegin(), c.names.rend());
    folded_names table = {};
    int refused = -1;
    bool by_short = false;
    for (size_t i = 0; i < names.size() && refused < 0; i++) {
      const WCHAR *clash;
      ASSERT_TRUE(add_folded_name(&table, names[i].name, names[i].short_name, &clash, &by_short));
      if (clash) refused = (int)i;
    }
    free_folded_names(&table);
    int expected = c.clashing < 0 ? -1 : reversed ? (int)names.size() - 1 : c.clashing;
    EXPECT_EQ(refused, expected) << (reversed ? "reversed" : "as listed");
    if (expected >= 0) {
      EXPECT_EQ(by_short, c.by_short_name);
    }
  }
}

const folder_case folder_cases[] = {
    {"distinct", {{L"a.txt", L""}, {L"b.txt", L""}}, -1, false},
    {"case", {{L"Index.php", L""}, {L"INDEX.PHP", L""}}, 1, false},
    {"trailing_dot_and_blank", {{L"a.txt", L""}, {L"a.txt. ", L""}}, 1, false},
    {"accented_case", {{L"\u00E9t\u00E9", L""}, {L"\u00C9T\u00C9", L""}}, 1, false},
    // NTFS upper-cases with a 16-bit table: Deseret's cases are two files.
    {"deseret", {{L"\U00010400", L""}, {L"\U00010428", L""}}, -1, false},
    // The short name the listing gives (Wine's are hashed: LONGF~XY).
    {"listed_short_name",
     {{L"LongFileName.txt", L"LONG~A1B.TXT"}, {L"long~a1b.txt", L""}},
     1,
     true},
    // The first forms Windows gives where a.exe unpacks.
    {"generated_first_form", {{L"LongFileName.txt", L""}, {L"LONGFI~1.TXT", L""}}, 1, true},
    {"generated_later_form", {{L"LongFileName.txt", L""}, {L"longfi~4.txt", L""}}, 1, true},
    {"generated_without_extension", {{L"Program Files", L""}, {L"PROGRA~1", L""}}, 1, true},
    {"generated_blanks_and_dots", {{L"my.long file.php", L""}, {L"MYLONG~2.PHP", L""}}, 1, true},
    {"generated_leading_dot", {{L".htaccess", L""}, {L"HTACCE~1", L""}}, 1, true},
    {"generated_short_basis", {{L"a b.txt", L""}, {L"AB~1.TXT", L""}}, 1, true},
    {"other_extension", {{L"LongFileName.txt", L""}, {L"LONGFI~1.PHP", L""}}, -1, false},
    {"other_basis", {{L"LongFileName.txt", L""}, {L"LONGFA~1.TXT", L""}}, -1, false},
    // A valid 8.3 name gets no short name of its own.
    {"both_short_forms", {{L"LONGFI~1.TXT", L""}, {L"LONGFI~2.TXT", L""}}, -1, false},
    {"eight_three_name", {{L"abcdefgh.txt", L""}, {L"ABCDEF~1.TXT", L""}}, -1, false},
    {"two_long_names_one_basis", {{L"LongFileA.txt", L""}, {L"LongFileB.txt", L""}}, -1, false},
};

INSTANTIATE_TEST_SUITE_P(Folders, FoldedNames, ::testing::ValuesIn(folder_cases),
                         [](const ::testing::TestParamInfo<folder_case> &info) {
                           return std::string(info.param.row);
                         });

}  // namespace
