// Removal of the extraction directory on real trees: what goes, what stays
// when a file cannot be deleted, and that a directory link is never followed.
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <winioctl.h>

#include <string>
#include <vector>

#include "stub/tree_walk.h"
#include "tests/unit/unit_support.h"

namespace {

// Builds real directory trees in a scratch directory, runs remove_tree on them and checks both its
// return value and what list_tree still finds. A test calls build first, then makes entries
// awkward with set_attributes or hold_open, and only then removes, so the obstacles never hinder
// the building. Handles from hold_open collect in open_files, which TearDown closes unless the
// test has closed and cleared them itself. The junction test needs a system that can create one
// and is skipped elsewhere; the table for removal_for covers the same decision without touching
// the disk.
class RemoveTree : public ScratchTest {
 protected:
  void TearDown() override {
    // An open handle from hold_open blocks deletion of its file, so the handles are closed before
    // the base class takes its turn.
    for (HANDLE h : open_files) CloseHandle(h);
    ScratchTest::TearDown();
  }
  // Builds a tree below root from entries "name/" (a directory) and "name"
  // (a file), parents first.
  void build(const std::string &root, const std::vector<std::string> &entries) {
    // A failed ASSERT leaves this helper, not the test that called it, which goes on with whatever
    // was built.
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
    for (const std::string &e : entries) {
      std::string path = root + "\\" + e;
      // The trailing slash only marks a directory and is cut off before creation. Entries must not
      // be empty, since back() needs a character.
      if (e.back() == '/') {
        path.pop_back();
        ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
      } else {
        ASSERT_TRUE(write_file(path, "content of " + e)) << path;
      }
    }
  }
  void set_attributes(const std::string &path, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), attributes)) << path;
  }
  // Holds path open, without sharing its deletion, until the test ends.
  void hold_open(const std::string &path) {
    // Without FILE_SHARE_DELETE in the share mode, DeleteFile on this path fails with a sharing
    // violation while the handle lives.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    open_files.push_back(h);
  }
  std::vector<HANDLE> open_files;
};

// Names that begin with dots guard against a test for "." and ".." that looks at the first
// characters alone. Each directory precedes its contents, as build needs.
const std::vector<std::string> mixed_tree = {"a.txt",
                                             ".hidden",
                                             "..dots",
                                             "data.bin",
                                             "noext",
                                             "sub/",
                                             "sub/deep/",
                                             "sub/deep/file",
                                             "sub/deep/deeper/",
                                             "sub/deep/deeper/x",
                                             "sub/.dotdir/",
                                             "sub/.dotdir/.x",
                                             "sub/empty/",
                                             "h.txt",
                                             "s.sys",
                                             "hidden_dir/",
                                             "hidden_dir/inside"};

TEST_F(RemoveTree, WholeTreeGoes) {
  std::string root = at("vok0");
  build(root, mixed_tree);
  // Hidden and system attributes do not stop Windows from deleting a file, unlike the read-only
  // attribute, so this tree must go completely.
  set_attributes(root + "\\h.txt", FILE_ATTRIBUTE_HIDDEN);
  set_attributes(root + "\\s.sys", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);
  set_attributes(root + "\\hidden_dir", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(remove_tree(root.c_str()), 0);
  EXPECT_FALSE(path_exists(root)) << list_tree(root);
  EXPECT_EQ(list_tree(dir), "");
}

TEST_F(RemoveTree, EmptyDirectoryGoes) {
  std::string root = at("vok0");
  build(root, {});
  EXPECT_EQ(remove_tree(root.c_str()), 0);
  EXPECT_FALSE(path_exists(root));
}

TEST_F(RemoveTree, ManyEntriesGo) {
  // Deleting while listing must not lose entries of a long listing.
  std::string root = at("vok0");
  std::vector<std::string> entries;
  // Makes 10 directories of 40 files each and 300 files beside them: 710 entries, 310 of them
  // directly in the root.
  for (int d = 0; d < 10; d++) {
    entries.push_back("d" + std::to_string(d) + "/");
    for (int f = 0; f < 40; f++)
      entries.push_back("d" + std::to_string(d) + "/f" + std::to_string(f) + ".php");
  }
  for (int f = 0; f < 300; f++) entries.push_back("file" + std::to_string(f));
  build(root, entries);
  EXPECT_EQ(remove_tree(root.c_str()), 0);
  EXPECT_FALSE(path_exists(root));
}

TEST_F(RemoveTree, ReadOnlyFileStaysWithItsDirectories) {
  std::string root = at("vok0");
  build(root, {"a.txt", "sub/", "sub/b", "sub/deep/", "sub/deep/ro.txt", "sub/deep/c", "other/",
               "other/d", "z.txt"});
  set_attributes(root + "\\sub\\deep\\ro.txt", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(remove_tree(root.c_str()), -1);
  // Windows refuses to delete a read-only file, and a directory that is not empty cannot go
  // either, so sub\deep and sub stay with ro.txt. Their other contents, other and z.txt are gone:
  // one failure does not end the walk, it only turns the result into -1.
  EXPECT_EQ(list_tree(root), "sub sub\\deep sub\\deep\\ro.txt");
}

TEST_F(RemoveTree, ReadOnlyFileAtTheTop) {
  std::string root = at("vok0");
  build(root, {"a", "ro", "sub/", "sub/b", "z"});
  set_attributes(root + "\\ro", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(remove_tree(root.c_str()), -1);
  EXPECT_EQ(list_tree(root), "ro");
}

TEST_F(RemoveTree, OpenFileStaysOthersGo) {
  std::string root = at("vok0");
  build(root, {"a", "open.log", "sub/", "sub/held", "sub/b", "z/", "z/c"});
  hold_open(root + "\\open.log");
  hold_open(root + "\\sub\\held");
  EXPECT_EQ(remove_tree(root.c_str()), -1);
  EXPECT_EQ(list_tree(root), "open.log sub sub\\held");
  // Once the files are closed, a second removal takes the rest.
  for (HANDLE h : open_files) CloseHandle(h);
  // Emptied so that TearDown does not close the same handles twice.
  open_files.clear();
  EXPECT_EQ(remove_tree(root.c_str()), 0);
  EXPECT_FALSE(path_exists(root));
}

TEST_F(RemoveTree, MissingDirectoryFails) { EXPECT_EQ(remove_tree(at("missing").c_str()), -1); }

TEST_F(RemoveTree, FileInsteadOfDirectoryIsNotDeleted) {
  ASSERT_TRUE(write_file(at("vok0"), "x"));
  EXPECT_EQ(remove_tree(at("vok0").c_str()), -1);
  EXPECT_EQ(read_file(at("vok0")), "x");
}

TEST_F(RemoveTree, PathTooLongFails) {
  std::string root = at("vok0");
  build(root, {"a"});
  // The overlong path lies below root, so finding "a" afterwards shows that the refusal did not
  // fall back to removing the parent.
  std::string too_long = root + "\\" + std::string(1100, 'x');
  EXPECT_EQ(remove_tree(too_long.c_str()), -1);
  EXPECT_EQ(list_tree(root), "a");
}

// Makes link a junction (mount point) to target. False, with the reason,
// when the system cannot.
bool make_junction(const std::string &link, const std::string &target, std::string *why) {
  if (!CreateDirectoryA(link.c_str(), nullptr)) {
    *why = "cannot create the link directory";
    return false;
  }
  // CreateFile opens a directory only with FILE_FLAG_BACKUP_SEMANTICS;
  // FILE_FLAG_OPEN_REPARSE_POINT addresses the link itself rather than a target.
  HANDLE h = CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = "cannot open the link directory, error " + std::to_string(GetLastError());
    return false;
  }
  wchar_t print[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, print, MAX_PATH);
  // The substitute name is the one the system resolves, so it needs the NT prefix and an absolute
  // target; the print name is for display.
  std::wstring substitute = std::wstring(L"\\??\\") + print;
  WORD sub_bytes = (WORD)(substitute.size() * sizeof(wchar_t));
  WORD print_bytes = (WORD)(wcslen(print) * sizeof(wchar_t));
  // REPARSE_DATA_BUFFER of a mount point: tag, data length, reserved, then
  // offsets and lengths of the two names and the names with terminators.
  struct {
    DWORD tag;
    WORD data_length, reserved;
    WORD sub_offset, sub_length, print_offset, print_length;
    // Holds both names at their longest: 260 characters for print with its terminator and 264 for
    // substitute with prefix and terminator, 524 of the 528.
    wchar_t names[2 * MAX_PATH + 8];
  } buffer;
  // The copies below leave out the terminators; these zeros supply them.
  memset(&buffer, 0, sizeof buffer);
  buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer.sub_offset = 0;
  buffer.sub_length = sub_bytes;
  buffer.print_offset = (WORD)(sub_bytes + sizeof(wchar_t));
  buffer.print_length = print_bytes;
  memcpy(buffer.names, substitute.c_str(), sub_bytes);
  memcpy((char *)buffer.names + buffer.print_offset, print, print_bytes);
  // The first 8 are the four offset and length words. For a target of 4 characters, sub_bytes is
  // 16, print_bytes 8 and print_offset 18, so data_length is 8 + 16 + 8 + 4 = 36. The call below
  // adds another 8 for tag, length and reserved word, 44 in all.
  buffer.data_length = (WORD)(8 + sub_bytes + print_bytes + 2 * sizeof(wchar_t));
  DWORD returned;
  BOOL set = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &buffer, 8 + buffer.data_length, nullptr,
                             0, &returned, nullptr);
  // Read before CloseHandle, which may overwrite the error.
  DWORD error = GetLastError();
  CloseHandle(h);
  if (!set) {
    RemoveDirectoryA(link.c_str());
    *why = "FSCTL_SET_REPARSE_POINT failed, error " + std::to_string(error);
    return false;
  }
  // GetFileAttributes reports on the link, not its target, so the reparse bit shows whether the
  // junction really exists.
  DWORD attributes = GetFileAttributesA(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *why = "the link does not show the reparse-point attribute";
    return false;
  }
  return true;
}

TEST_F(RemoveTree, JunctionIsRemovedNotFollowed) {
  std::string root = at("vok0"), outside = at("outside");
  build(outside, {"keep.txt", "keep_dir/", "keep_dir/inner"});
  build(root, {"a", "sub/"});
  std::string why;
  if (!make_junction(root + "\\sub\\link", outside, &why))
    // Wine 8 answers ERROR_NOT_SUPPORTED (50) to FSCTL_SET_REPARSE_POINT.
    GTEST_SKIP() << "cannot create a directory junction here: " << why;
  EXPECT_EQ(remove_tree(root.c_str()), 0);
  EXPECT_FALSE(path_exists(root));
  // Had the walk entered the link, these entries would have been deleted through it.
  EXPECT_EQ(list_tree(outside), "keep.txt keep_dir keep_dir\\inner");
  EXPECT_EQ(read_file(outside + "\\keep.txt"), "content of keep.txt");
}

}  // namespace

// Wine cannot make a junction, so the decision that keeps the walk out of
// links is checked on the attribute words Windows reports for them.
TEST(RemovalFor, NeverDescendsIntoALink) {
  // The rows fix an order of precedence: "." and ".." are skipped, then the reparse bit decides
  // before the directory bit, so 0x410 (directory and reparse point) is a link to delete and not a
  // directory to enter. Read-only changes nothing here; it is the deletion itself that fails
  // later.
  struct {
    const WCHAR *name;
    unsigned long attributes;
    removal expected;
  } rows[] = {
      {L".", FILE_ATTRIBUTE_DIRECTORY, removal_skip},
      {L"..", FILE_ATTRIBUTE_DIRECTORY, removal_skip},
      {L".hidden", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, removal_descend},
      {L"...", FILE_ATTRIBUTE_NORMAL, removal_delete_file},
      // Fullwidth dots are a name like any other, whatever their best fit.
      {L"\xFF0E\xFF0E", FILE_ATTRIBUTE_DIRECTORY, removal_descend},
      {L"sub", FILE_ATTRIBUTE_DIRECTORY, removal_descend},
      {L"junction", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, removal_delete_link},
      {L"dirlink",
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY |
           FILE_ATTRIBUTE_SYSTEM,
       removal_delete_link},
      {L"filelink", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, removal_delete_link},
      // Only the name's own length counts: the listing does not end it.
      {L".x", FILE_ATTRIBUTE_ARCHIVE, removal_delete_file},
      {L"file", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, removal_delete_file},
  };
  for (const auto &row : rows)
    EXPECT_EQ(removal_for(row.name, wcslen(row.name), row.attributes), row.expected)
        << (int)(&row - rows);
}
