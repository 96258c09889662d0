// pkvok's look at the interpreter: which DLLs count as Windows', which
// php.ini lines load extensions from where, and the lines printed for
// application folders built of small images, transitive needs, extensions,
// bitness and damaged files included.
#include "packer/interpreter_check.h"

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/console.h"
#include "packer/ini_extensions.h"
#include "packer/windows_dlls.h"
#include "tests/unit/pe_builder.h"
#include "tests/unit/unit_support.h"

namespace {

TEST(WindowsDlls, SystemDllsAndApiSetsInAnyCase) {
  for (const char *name :
       {"kernel32.dll", "KERNEL32.DLL", "Ws2_32.dll", "winspool.drv", "normaliz.dll",
        "api-ms-win-crt-runtime-l1-1-0.dll", "API-MS-WIN-CORE-SYNCH-L1-2-0.DLL",
        "ext-ms-win-ntuser-window-l1-1-0.dll", "ucrtbase.dll", "UCRTBASE.DLL"})
    EXPECT_TRUE(is_windows_dll(name)) << name;
}

TEST(WindowsDlls, RuntimesByName) {
  const std::pair<const char *, const char *> cases[] = {
      {"MSVCR110.dll", "Visual C++ 2012 runtime"},
      {"msvcr120.dll", "Visual C++ 2013 runtime"},
      {"VCRUNTIME140.dll", "Visual C++ 2015-2022 runtime"},
      {"vcruntime140_1.dll", "Visual C++ 2015-2022 runtime"},
      {"msvcp140.dll", "Visual C++ 2015-2022 runtime"},
  };
  for (const auto &c : cases) EXPECT_STREQ(runtime_of(c.first), c.second) << c.first;
  for (const char *name : {"ucrtbase.dll", "msvcrt.dll", "libssh2.dll", "vcruntime140.dll.dll", ""})
    EXPECT_EQ(runtime_of(name), nullptr) << name;
}

TEST(WindowsDlls, RuntimesAndPhpsOwnAreNot) {
  std::string long_set = "api-ms-win-" + std::string(300, 'x') + ".dll";
  for (const char *name : {"vcruntime140.dll", "vcruntime140_1.dll", "msvcr110.dll", "msvcp140.dll",
                           "php7.dll", "libcrypto-3-x64.dll", "kernel32", "kernel32.dll.dll",
                           "api-ms-winx.dll", "", long_set.c_str()})
    EXPECT_FALSE(is_windows_dll(name)) << name;
}

struct ini_case {
  const char *name;
  std::string text;  // lines separated by '\n'
  std::vector<std::string> values;
  bool has_extension_dir;
  std::string extension_dir;
};

void PrintTo(const ini_case &c, std::ostream *os) { *os << c.name; }

class IniTable : public ::testing::TestWithParam<ini_case> {};

TEST_P(IniTable, FindsExtensionsAndFolder) {
  const ini_case &c = GetParam();
  static ini_extensions ini;
  clear_ini_extensions(&ini);
  bool special = false;
  size_t start = 0;
  while (start <= c.text.size()) {
    size_t end = c.text.find('\n', start);
    if (end == std::string::npos) end = c.text.size();
    scan_ini_line(c.text.substr(start, end - start).c_str(), &ini, &special);
    start = end + 1;
  }
  std::vector<std::string> values(ini.values, ini.values + ini.count);
  EXPECT_EQ(values, c.values);
  EXPECT_EQ(ini.has_extension_dir, c.has_extension_dir);
  EXPECT_EQ(ini.extension_dir, c.extension_dir);
}

const ini_case ini_cases[] = {
    {"file_and_short_forms",
     "extension=php_curl.dll\nextension=openssl",
     {"php_curl.dll", "openssl"},
     false,
     ""},
    {"blanks_quotes_comments",
     "  extension = \"php_a.dll\" ; a\n\textension\t=\t'b'\nextension=c ; the c one\nextension = d "
     " ",
     {"php_a.dll", "b", "c", "d"},
     false,
     ""},
    {"commented_and_empty_lines",
     ";extension=x\n; extension=y\n\nextension=\nextension=\"\"",
     {},
     false,
     ""},
    {"zend_extension_and_case",
     "zend_extension=opcache\nExtension=mbstring\nEXTENSION_DIR=e",
     {"opcache", "mbstring"},
     true,
     "e"},
    {"last_extension_dir_wins",
     "extension_dir=\"a\"\nextension=x\nextension_dir=\"<<TEMP>>/php/ext\"",
     {"x"},
     true,
     "<<TEMP>>/php/ext"},
    {"web_sections_do_not_count",
     "[PHP]\nextension=a\n[PATH=C:/site]\nextension=b\n[HOST=example.com]\nextension=c\n"
     "[Session]\nextension=d",
     {"a", "d"},
     false,
     ""},
    {"similar_keys_do_not_count",
     "extensions=a\nextension_x=b\nmy_extension=c\nextension",
     {},
     false,
     ""},
    {"unclosed_quote_is_passed_over", "extension=\"a\nextension=b", {"b"}, false, ""},
};

INSTANTIATE_TEST_SUITE_P(Lines, IniTable, ::testing::ValuesIn(ini_cases), row_name());

TEST(IniExtensions, ValueThatDoesNotFitIsPassedOver) {
  static ini_extensions ini;
  clear_ini_extensions(&ini);
  bool special = false;
  std::string line = "extension=" + std::string(path_size, 'x');
  scan_ini_line(line.c_str(), &ini, &special);
  scan_ini_line(("extension=" + std::string(path_size - 1, 'y')).c_str(), &ini, &special);
  ASSERT_EQ(ini.count, 1);
  EXPECT_EQ(std::string(ini.values[0]), std::string(path_size - 1, 'y'));
}

TEST(IniExtensions, MoreExtensionsThanTheListHolds) {
  static ini_extensions ini;
  clear_ini_extensions(&ini);
  bool special = false;
  for (int i = 0; i <= max_ini_extensions; i++)
    scan_ini_line(("extension=e" + std::to_string(i)).c_str(), &ini, &special);
  EXPECT_EQ(ini.count, max_ini_extensions);
  EXPECT_TRUE(ini.truncated);
}

TEST(IniExtensions, ExtensionFolder) {
  struct row {
    bool has;
    const char *value;
    bool inside;
    const char *folder;
  } rows[] = {
      {false, "", true, "pack\\php\\ext"},
      {true, "", true, "pack\\php\\ext"},
      {true, "<<TEMP>>/php/ext", true, "pack\\php\\ext"},
      {true, "<<TEMP>>\\php\\ext\\", true, "pack\\php\\ext"},
      {true, "<<TEMP>>/lib//", true, "pack\\lib"},
      {true, "<<TEMP>>", true, "pack"},
      {true, "<<TEMP>>/../ext", false, ""},
      {true, "<<TEMP>>/php/../../x", false, ""},
      {true, "<<TEMP>>/php/..ext", true, "pack\\php\\..ext"},
      {true, "<<TEMP>>x/ext", false, ""},
      {true, "ext", false, ""},
      {true, "C:\\php\\ext", false, ""},
  };
  for (const row &r : rows) {
    static ini_extensions ini;
    clear_ini_extensions(&ini);
    ini.has_extension_dir = r.has;
    strcpy(ini.extension_dir, r.value);
    char out[path_size] = "";
    EXPECT_EQ(extension_folder(&ini, "pack", out), r.inside) << r.value;
    if (r.inside) {
      EXPECT_STREQ(out, r.folder) << r.value;
    }
  }
}

// Application folders made of small images, checked as pkvok checks them;
// the lines come back as printed.
class InterpreterCheck : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    pack = at("pack");
    ASSERT_TRUE(CreateDirectoryA(pack.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((pack + "\\php").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((pack + "\\php\\ext").c_str(), nullptr));
  }
  void image(const std::string &name, std::vector<std::string> imports, bool is_64 = false,
             std::vector<std::string> delayed = {}) {
    image_plan plan;
    plan.is_64 = is_64;
    plan.imports = imports;
    plan.delayed = delayed;
    ASSERT_TRUE(write_file(pack + "\\php\\" + name, build_image(plan))) << name;
  }
  void file(const std::string &name, const std::string &bytes) {
    ASSERT_TRUE(write_file(pack + "\\php\\" + name, bytes)) << name;
  }
  // What check_interpreter prints, through a file that stands in for
  // standard output.
  std::string check() {
    std::string out_path = at("out.txt");
    HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    console_flush();
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    check_interpreter(pack.c_str());
    console_flush();
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(out);
    return read_file(out_path);
  }
  // The line for a missing DLL: what it is and who needs it.
  std::string needs(const std::string &dll, const std::string &who) {
    return "  ? " + dll + " is needed by " + who + ": copy it into " + pack + "\\php\r\n";
  }
  std::string pack;
};

TEST_F(InterpreterCheck, FollowsWhatPhpsFolderHolds) {
  image("php.exe",
        {"KERNEL32.dll", "php9ts.dll", "VCRUNTIME140.dll", "api-ms-win-crt-heap-l1-1-0.dll"});
  image("php9ts.dll", {"kernel32.dll", "libfoo.dll", "MSVCR110.dll"}, false, {"later.dll"});
  image("libfoo.dll", {"user32.dll", "LIBBAR.dll", "php9ts.dll", "php.exe"});
  image("libbar.dll", {"deep.dll"});
  image("unused.dll", {"never.dll"});
  EXPECT_EQ(check(), needs("vcruntime140.dll (Visual C++ 2015-2022 runtime)", "php.exe") +
                         needs("msvcr110.dll (Visual C++ 2012 runtime)", "php9ts.dll") +
                         needs("later.dll", "php9ts.dll") + needs("deep.dll", "libbar.dll"));
}

TEST_F(InterpreterCheck, OneLinePerDllNamingTwoOfWhoNeedIt) {
  image("php.exe", {"php9ts.dll", "msvcr120.dll", "ucrtbase.dll", "shared.dll"});
  image("php9ts.dll", {"MSVCR120.DLL", "api-ms-win-crt-runtime-l1-1-0.dll", "a.dll", "b.dll"});
  image("a.dll", {"msvcr120.dll", "shared.dll"});
  image("b.dll", {"msvcr120.dll", "UCRTBASE.dll"});
  EXPECT_EQ(check(),
            needs("msvcr120.dll (Visual C++ 2013 runtime)", "php.exe, php9ts.dll and 2 more") +
                needs("shared.dll", "php.exe and a.dll"));
}

TEST_F(InterpreterCheck, AFileOfTheNameBesidePhpIsEnough) {
  image("php.exe", {"kernel32.dll", "vcruntime140.dll", "vcruntime140_1.dll"}, true);
  file("VCRUNTIME140.DLL", "not an image: its own imports are not read");
  file("vcruntime140_1.dll", "");
  EXPECT_EQ(check(),
            "  ? " + pack + "\\php\\php.exe is 64-bit: it does not run on 32-bit Windows\r\n");
}

TEST_F(InterpreterCheck, NothingWithoutAProgramAsPhpExe) {
  image("php7.dll", {"missing.dll"});
  EXPECT_EQ(check(), "") << "no php.exe";
  file("php.exe", "MZ but nothing more");
  EXPECT_EQ(check(), "") << "php.exe no image";
  ASSERT_TRUE(DeleteFileA((pack + "\\php\\php.exe").c_str()));
  ASSERT_TRUE(CreateDirectoryA((pack + "\\php\\php.exe").c_str(), nullptr));
  EXPECT_EQ(check(), "") << "php.exe a folder";
}

TEST_F(InterpreterCheck, ExtensionsThatPhpIniLoads) {
  image("php.exe", {"php9.dll"});
  image("php9.dll", {"kernel32.dll"});
  image("ext\\php_short.dll", {"php9.dll", "short_needs.dll"});
  image("ext\\php_file.dll", {"file_needs.dll", "php_short.dll"});
  // Beside the extensions is not where the loader looks for what they import.
  image("ext\\helper.dll", {});
  image("ext\\php_helped.dll", {"helper.dll"});
  image("ext\\php_unloaded.dll", {"unloaded_needs.dll"});
  file("php.ini",
       "extension=short\nextension = \"php_file.dll\"\n;extension=unloaded\n"
       "extension=php_helped.dll\nextension=absent\n");
  EXPECT_EQ(check(), needs("short_needs.dll", "php_short.dll") +
                         needs("file_needs.dll", "php_file.dll") +
                         needs("helper.dll", "php_helped.dll"));
}

TEST_F(InterpreterCheck, ExtensionDirBelowTheApplicationOrNone) {
  image("php.exe", {});
  ASSERT_TRUE(CreateDirectoryA((pack + "\\lib").c_str(), nullptr));
  image_plan plan;
  plan.imports = {"lib_needs.dll"};
  ASSERT_TRUE(write_file(pack + "\\lib\\php_x.dll", build_image(plan)));
  image("ext\\php_x.dll", {"ext_needs.dll"});
  file("php.ini", "extension_dir=\"<<TEMP>>/lib\"\nextension=x\n");
  EXPECT_EQ(check(), needs("lib_needs.dll", "php_x.dll"));
  file("php.ini", "extension_dir=\"C:\\php\\ext\"\nextension=x\n");
  EXPECT_EQ(check(), "") << "a folder outside the application is not looked into";
  file("php.ini", "extension=\"<<TEMP>>/lib/php_x.dll\"\n");
  EXPECT_EQ(check(), needs("lib_needs.dll", "php_x.dll")) << "a path below the application";
}

TEST_F(InterpreterCheck, DllsOfTheOtherBitness) {
  image("php.exe", {"vcruntime140.dll", "php9.dll"});
  image("vcruntime140.dll", {"kernel32.dll"}, true);
  image("php9.dll", {});
  EXPECT_EQ(check(), "  ? " + pack + "\\php\\vcruntime140.dll is 64-bit, " + pack +
                         "\\php\\php.exe 32-bit: PHP cannot load it\r\n");
}

TEST_F(InterpreterCheck, DamagedDllsGiveWhatCanBeRead) {
  image("php.exe", {"php9.dll", "gone.dll"});
  image_plan plan;
  plan.imports = {"kernel32.dll", "cut_needs.dll"};
  std::string bytes = build_image(plan);
  file("php9.dll", bytes.substr(0, image_section_at + 30));
  EXPECT_EQ(check(), needs("gone.dll", "php.exe"));
}

}  // namespace
