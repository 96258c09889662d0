#include "packer/windows_dlls.h"

#include <string.h>

namespace {

// The DLLs that System32 holds on every desktop Windows from Vista (the
// oldest the programs' manifest declares) to 11: the KnownDLLs of Vista and
// the DLLs that Microsoft's API reference names for functions available
// since Windows XP or Vista. Left out on purpose: what came later
// (kernelbase, sechost, d3d11, dwrite), what editions lack (Media
// Foundation and Windows Media in N editions) and the Visual C++ runtimes
// (msvcr*, msvcp*, vcruntime*). The Universal C Runtime (ucrtbase.dll and
// its api-ms-win-crt-* sets) counts as Windows': 10 and 11 have it, 7 and
// 8.1 get it from Windows Update. Lower case.
const char *const windows_dlls[] = {
    "activeds.dll", "advapi32.dll", "authz.dll",    "avicap32.dll", "avifil32.dll", "bcrypt.dll",
    "cabinet.dll",  "cfgmgr32.dll", "clbcatq.dll",  "comctl32.dll", "comdlg32.dll", "credui.dll",
    "crypt32.dll",  "cryptnet.dll", "cryptui.dll",  "d3d9.dll",     "dbghelp.dll",  "dhcpcsvc.dll",
    "dnsapi.dll",   "dsound.dll",   "dwmapi.dll",   "dxgi.dll",     "esent.dll",    "fwpuclnt.dll",
    "gdi32.dll",    "gdiplus.dll",  "glu32.dll",    "hid.dll",      "httpapi.dll",  "imagehlp.dll",
    "imm32.dll",    "iphlpapi.dll", "kernel32.dll", "mpr.dll",      "msacm32.dll",  "mscms.dll",
    "msctf.dll",    "msi.dll",      "msimg32.dll",  "msvcrt.dll",   "msvfw32.dll",  "mswsock.dll",
    "ncrypt.dll",   "netapi32.dll", "normaliz.dll", "nsi.dll",      "ntdll.dll",    "ntdsapi.dll",
    "odbc32.dll",   "odbccp32.dll", "ole32.dll",    "oleacc.dll",   "oleaut32.dll", "opengl32.dll",
    "pdh.dll",      "powrprof.dll", "propsys.dll",  "psapi.dll",    "rasapi32.dll", "rpcrt4.dll",
    "rstrtmgr.dll", "secur32.dll",  "sensapi.dll",  "setupapi.dll", "shell32.dll",  "shfolder.dll",
    "shlwapi.dll",  "snmpapi.dll",  "tapi32.dll",   "ucrtbase.dll", "urlmon.dll",   "user32.dll",
    "userenv.dll",  "usp10.dll",    "uxtheme.dll",  "version.dll",  "wevtapi.dll",  "winhttp.dll",
    "wininet.dll",  "winmm.dll",    "winscard.dll", "winspool.drv", "wintrust.dll", "winusb.dll",
    "wlanapi.dll",  "wldap32.dll",  "ws2_32.dll",   "wsock32.dll",  "wtsapi32.dll", "xmllite.dll",
};

// The Visual C++ runtimes by the DLLs that PHP's builds and extensions
// import, for the line that says which redistributable holds one.
struct runtime_dll {
  const char *name;
  const char *runtime;
};
const runtime_dll runtime_dlls[] = {
    {"msvcr71.dll", "Visual C++ 2003 runtime"},
    {"msvcp71.dll", "Visual C++ 2003 runtime"},
    {"msvcr80.dll", "Visual C++ 2005 runtime"},
    {"msvcp80.dll", "Visual C++ 2005 runtime"},
    {"msvcr90.dll", "Visual C++ 2008 runtime"},
    {"msvcp90.dll", "Visual C++ 2008 runtime"},
    {"msvcr100.dll", "Visual C++ 2010 runtime"},
    {"msvcp100.dll", "Visual C++ 2010 runtime"},
    {"msvcr110.dll", "Visual C++ 2012 runtime"},
    {"msvcp110.dll", "Visual C++ 2012 runtime"},
    {"vcomp110.dll", "Visual C++ 2012 runtime"},
    {"msvcr120.dll", "Visual C++ 2013 runtime"},
    {"msvcp120.dll", "Visual C++ 2013 runtime"},
    {"vcomp120.dll", "Visual C++ 2013 runtime"},
    {"vcruntime140.dll", "Visual C++ 2015-2022 runtime"},
    {"vcruntime140_1.dll", "Visual C++ 2015-2022 runtime"},
    {"msvcp140.dll", "Visual C++ 2015-2022 runtime"},
    {"msvcp140_1.dll", "Visual C++ 2015-2022 runtime"},
    {"msvcp140_2.dll", "Visual C++ 2015-2022 runtime"},
    {"msvcp140_atomic_wait.dll", "Visual C++ 2015-2022 runtime"},
    {"msvcp140_codecvt_ids.dll", "Visual C++ 2015-2022 runtime"},
    {"concrt140.dll", "Visual C++ 2015-2022 runtime"},
    {"vccorlib140.dll", "Visual C++ 2015-2022 runtime"},
    {"vcomp140.dll", "Visual C++ 2015-2022 runtime"},
};

bool starts_with(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

// name in lower case into out (room for 256 bytes); false when longer
// than any DLL name the loader takes.
bool lower_name(const char *name, char out[256]) {
  size_t n = strlen(name);
  if (n >= 256) return false;
  for (size_t i = 0; i <= n; i++)
    out[i] = name[i] >= 'A' && name[i] <= 'Z' ? (char)(name[i] - 'A' + 'a') : name[i];
  return true;
}

}  // namespace

const char *runtime_of(const char *name) {
  char lower[256];
  if (!lower_name(name, lower)) return 0;
  for (const runtime_dll &dll : runtime_dlls)
    if (strcmp(lower, dll.name) == 0) return dll.runtime;
  return 0;
}

bool is_windows_dll(const char *name) {
  char lower[256];
  if (!lower_name(name, lower)) return false;
  if (starts_with(lower, "api-ms-win-") || starts_with(lower, "ext-ms-")) return true;
  for (const char *known : windows_dlls)
    if (strcmp(lower, known) == 0) return true;
  return false;
}
