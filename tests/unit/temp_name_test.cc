// The extraction directory's name, formed in real directories with "TMP"
// set inside this process (Wine sets it from its registry at start).
#include <string.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "stub/extraction_dir.h"
#include "tests/unit/unit_support.h"

namespace {

class TempName : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    DWORD n = GetEnvironmentVariableA("TMP", saved_tmp, sizeof saved_tmp);
    had_tmp = n > 0 && n < sizeof saved_tmp;
    n = GetEnvironmentVariableA("LOCALAPPDATA", saved_local, sizeof saved_local);
    had_local = n > 0 && n < sizeof saved_local;
    // The second place only where a test sets it.
    SetEnvironmentVariableA("LOCALAPPDATA", nullptr);
    GetCurrentDirectoryA(sizeof saved_cwd, saved_cwd);
  }
  void TearDown() override {
    SetEnvironmentVariableA("TMP", had_tmp ? saved_tmp : nullptr);
    SetEnvironmentVariableA("LOCALAPPDATA", had_local ? saved_local : nullptr);
    SetCurrentDirectoryA(saved_cwd);
    ScratchTest::TearDown();
  }
  void set_tmp(const std::string &value) { SetEnvironmentVariableA("TMP", value.c_str()); }
  void unset_tmp() { SetEnvironmentVariableA("TMP", nullptr); }
  // The name formed, or "(none)".
  std::string name(const char *directory, const char *prefix = "vok") {
    char out[1024];
    memset(out, 'Z', sizeof out);
    if (!make_temp_name(directory, prefix, out)) return "(none)";
    return out;
  }
  void make_file(const std::string &path) { ASSERT_TRUE(write_file(path, "x")) << path; }
  void make_dir(const std::string &path) {
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
  }
  char saved_tmp[4096], saved_local[4096];
  bool had_tmp, had_local;
  char saved_cwd[MAX_PATH + 1];
};

// Entries that exist beforehand, and the name then chosen.
struct taken_case {
  const char *name;
  std::vector<std::string> files, dirs;
  const char *expected;
};

// Failures name the row, not its bytes.
void PrintTo(const taken_case &c, std::ostream *os) { *os << c.name; }

class TakenNames : public TempName, public ::testing::WithParamInterface<taken_case> {};

TEST_P(TakenNames, FirstFreeNumber) {
  const taken_case &c = GetParam();
  for (const std::string &f : c.files) make_file(at(f));
  for (const std::string &d : c.dirs) make_dir(at(d));
  set_tmp(dir);
  EXPECT_EQ(name("C:\\unused"), at(c.expected));
}

const taken_case taken_cases[] = {
    {"empty_directory", {}, {}, "vok0"},
    {"file_vok0", {"vok0"}, {}, "vok1"},
    {"directory_vok0", {}, {"vok0"}, "vok1"},
    {"first_three_taken", {"vok0", "vok2"}, {"vok1"}, "vok3"},
    {"gap_is_taken_first", {"vok1", "vok2"}, {}, "vok0"},
    {"names_that_only_look_alike", {"vok", "vok00", "vok0.txt", "xvok0"}, {"vok0x"}, "vok0"},
    // Names are compared without regard to case.
    {"upper_case_file", {"VOK0"}, {}, "vok1"},
};

INSTANTIATE_TEST_SUITE_P(TempName, TakenNames, ::testing::ValuesIn(taken_cases), row_name());

TEST_F(TempName, HiddenReadOnlyEntryIsTaken) {
  make_file(at("vok0"));
  ASSERT_TRUE(
      SetFileAttributesA(at("vok0").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  set_tmp(dir);
  EXPECT_EQ(name(nullptr), at("vok1"));
}

TEST_F(TempName, TrailingSeparatorGetsNoSecondOne) {
  set_tmp(dir + "\\");
  EXPECT_EQ(name(nullptr), dir + "\\vok0");
  set_tmp(dir + "/");
  EXPECT_EQ(name(nullptr), dir + "/vok0");
}

TEST_F(TempName, MissingDirectoryStillNamedThere) {
  set_tmp(at("missing"));
  EXPECT_EQ(name(dir.c_str()), at("missing\\vok0"));
  set_tmp(at("missing\\deeper"));
  EXPECT_EQ(name(dir.c_str()), at("missing\\deeper\\vok0"));
}

TEST_F(TempName, WithoutTmpTheGivenDirectory) {
  unset_tmp();
  make_dir(at("vok0"));
  EXPECT_EQ(name(dir.c_str()), at("vok1"));
  // The system's temporary directory comes with a trailing backslash.
  EXPECT_EQ(name((dir + "\\").c_str()), at("vok1"));
}

// Nothing is ever named relative to a current directory: a TMP that is no
// full path is passed over for the next place, and without one there is no
// name at all.
TEST_F(TempName, NeverTheCurrentDirectory) {
  make_file(at("vok0"));
  ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
  make_dir(at("next"));
  std::string drive = dir.substr(0, 2);
  ASSERT_EQ(drive[1], ':');
  for (const std::string &tmp : {drive, std::string("."), std::string("sub"), std::string("")}) {
    set_tmp(tmp);
    EXPECT_EQ(name(at("next").c_str()), at("next\\vok0")) << "TMP=" << tmp;
    EXPECT_EQ(name(nullptr), "(none)") << "TMP=" << tmp;
  }
  unset_tmp();
  EXPECT_EQ(name(nullptr), "(none)");
  EXPECT_EQ(name("relative"), "(none)");
}

// The places in their order: TMP, %LOCALAPPDATA%\Temp, the given directory.
struct place_case {
  const char *name;
  bool tmp, local, given;
  const char *expected;  // below the scratch directory, or "(none)"
};

void PrintTo(const place_case &c, std::ostream *os) { *os << c.name; }

class PlaceOrder : public TempName, public ::testing::WithParamInterface<place_case> {};

TEST_P(PlaceOrder, FirstPlaceSet) {
  const place_case &c = GetParam();
  for (const char *d : {"tmp", "local", "local\\Temp", "given"}) make_dir(at(d));
  if (c.tmp) set_tmp(at("tmp"));
  if (!c.tmp) unset_tmp();
  if (c.local) SetEnvironmentVariableA("LOCALAPPDATA", at("local").c_str());
  std::string expected = c.expected[0] == '(' ? c.expected : at(c.expected);
  EXPECT_EQ(name(c.given ? at("given").c_str() : nullptr), expected);
}

const place_case place_cases[] = {
    {"all_three", true, true, true, "tmp\\vok0"},
    {"the_given_directory_second", false, true, true, "given\\vok0"},
    {"local_app_data_last", false, true, false, "local\\Temp\\vok0"},
    {"none", false, false, false, "(none)"},
};

INSTANTIATE_TEST_SUITE_P(TempName, PlaceOrder, ::testing::ValuesIn(place_cases), row_name());

// A place whose names are all taken gives way to the next; one place named
// twice (TMP and %LOCALAPPDATA%\Temp are one on most systems) is tried once.
TEST_F(TempName, AFullPlaceGivesWayToTheNext) {
  make_dir(at("local"));
  make_dir(at("local\\Temp"));
  SetEnvironmentVariableA("LOCALAPPDATA", at("local").c_str());
  set_tmp(at("local\\Temp"));
  unsigned next = highest_temp_number + 1;
  char out[1024], place[1024];
  // Every number passed over in TMP: the same place again gives nothing.
  EXPECT_FALSE(make_temp_name(nullptr, "vok", out, &next, place));
  EXPECT_EQ(std::string(place), at("local\\Temp") + "\\");
  make_dir(at("given"));
  next = highest_temp_number + 1;
  EXPECT_FALSE(make_temp_name(at("given").c_str(), "vok", out, &next, place));
  // The first place taken is the one swept, full or not.
  EXPECT_EQ(std::string(place), at("local\\Temp") + "\\");
}

// The volume's own word on its DACLs, as GetVolumeInformationByHandleW
// gives it (flags as NTFS, ReFS, FAT32 and exFAT report them).
TEST(PlaceKeepsAcls, ByTheVolumesFlags) {
  struct {
    const char *name;
    bool asked;
    unsigned long flags;
    bool keeps;
  } rows[] = {
      {"ntfs", true, 0x03e706ff, true},
      {"refs", true, 0x0382079f, true},
      {"fat32", true, 0x00020206, false},
      {"exfat", true, 0x00020206, false},
      {"acls_alone", true, FILE_PERSISTENT_ACLS, true},
      {"everything_but_acls", true, ~(unsigned long)FILE_PERSISTENT_ACLS, false},
      // It did not answer: the claim shows what it keeps.
      {"not_asked", false, 0, true},
  };
  for (const auto &row : rows)
    EXPECT_EQ(place_keeps_acls(row.asked, row.flags), row.keeps) << row.name;
}

TEST_F(TempName, Prefixes) {
  set_tmp(dir);
  EXPECT_EQ(name(nullptr, nullptr), at("0"));
  EXPECT_EQ(name(nullptr, ""), at("0"));
  EXPECT_EQ(name(nullptr, "abcde"), at("abcde0"));
  EXPECT_EQ(name(nullptr, "abcdef"), "(none)");
  EXPECT_EQ(name(dir.c_str(), "toolong"), "(none)");
}

TEST_F(TempName, NameLongerThanEightGetsADot) {
  // abcde0 to abcde999 taken: the next name, abcde1000, is written as
  // abcde100.0, eight characters and an extension.
  for (int n = 0; n < 1000; n++) make_file(at("abcde" + std::to_string(n)));
  set_tmp(dir);
  EXPECT_EQ(name(nullptr, "abcde"), at("abcde100.0"));
}

TEST_F(TempName, LongTmpThatStillFits) {
  // The name of 1023 bytes, the most a path holds, is formed in TMP.
  std::string tmp = dir.substr(0, 3) + std::string(1018 - 3, 'x');
  set_tmp(tmp);
  std::string got = name(dir.c_str());
  EXPECT_EQ(got, tmp + "\\vok0");
  EXPECT_EQ(got.size(), 1023u);
}

TEST_F(TempName, TmpTooLongForTheNameGivesNoName) {
  // The user chose the place: names that cannot fit there are no reason to
  // go to the next candidate, which is in the end the current directory.
  for (size_t length : {1019u, 1020u, 1023u, 1024u, 3000u}) {
    std::string tmp = dir.substr(0, 3) + std::string(length - 3, 'x');
    set_tmp(tmp);
    EXPECT_EQ(name(dir.c_str()), "(none)") << "TMP of " << length << " bytes";
  }
  ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
  set_tmp(dir.substr(0, 3) + std::string(1500, 'x'));
  EXPECT_EQ(name(nullptr), "(none)");
}

TEST_F(TempName, GivenDirectoryTooLongGivesNoName) {
  unset_tmp();
  ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
  std::string given = dir.substr(0, 3) + std::string(1020, 'y');
  EXPECT_EQ(name(given.c_str()), "(none)");
}

TEST_F(TempName, DoubleByteTrailBackslashIsNoSeparator) {
  SKIP_UNLESS_CP932();
  // 0x95 0x5C is one character: a backslash goes between it and the name.
  std::string tmp = dir + "\\\x95\x5C";
  set_tmp(tmp);
  EXPECT_EQ(name(nullptr), tmp + "\\vok0");
  set_tmp(tmp + "\\");
  EXPECT_EQ(name(nullptr), tmp + "\\vok0");
  // Double-byte characters inside the value are read back whole.
  tmp = dir +
        "\\\x95\x5C\x83\x5C"
        "a\\\x82\xA0";
  set_tmp(tmp);
  EXPECT_EQ(name(nullptr), tmp + "\\vok0");
}

TEST_F(TempName, DoubleByteTmpTooLongInBytes) {
  SKIP_UNLESS_CP932();
  // 600 characters, 1200 bytes: too long for a path although it has fewer
  // than 1024 characters.
  std::string tmp = dir.substr(0, 3);
  for (int i = 0; i < 600; i++) tmp += "\x95\x5C";
  set_tmp(tmp);
  EXPECT_EQ(name(dir.c_str()), "(none)");
}

TEST_F(TempName, SingleByteBackslashIsASeparator) {
  SKIP_IF_CP932();
  std::string tmp = dir + "\\\x95\x5C";
  set_tmp(tmp);
  EXPECT_EQ(name(nullptr), tmp + "vok0");
}

}  // namespace
