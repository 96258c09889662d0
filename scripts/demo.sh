#!/usr/bin/env bash
# Packs the example application in example/pack with pkvok and runs the
# resulting a.exe under Wine. No PHP for Windows can be installed here, so
# the example carries the project's stand-in interpreter as php\php.exe: it
# shows what a real PHP would be given instead of running the script.
set -euo pipefail
cd "$(dirname "$0")/.."
export VOK_BUILD=${VOK_BUILD:-$PWD/build}
[ -n "${VOK_SKIP_BUILD:-}" ] || bash scripts/build.sh >/dev/null

export WINEPREFIX=${WINEPREFIX:-$VOK_BUILD/wineprefix} WINEDEBUG=-all LC_ALL=ja_JP.UTF-8
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1

demo=$VOK_BUILD/demo
rm -rf "$demo"
mkdir -p "$demo"
cp -r example/pack "$demo/pack"
cp "$VOK_BUILD/bin/php_standin.exe" "$demo/pack/php/php.exe"
cp "$VOK_BUILD/bin/vok.exe" "$VOK_BUILD/bin/pkvok.exe" "$demo/"

# The programs speak code page 932; show it in this terminal's UTF-8.
echo "== pkvok (in $demo)"
(cd "$demo" && wine pkvok.exe | iconv -f CP932 -t UTF-8)
echo "== a.exe \"hello world\" 'say \"hi\"' C:\\data\\"
cd "$VOK_BUILD"
set +e
wine "$demo/a.exe" "hello world" 'say "hi"' 'C:\data\' | iconv -f CP932 -t UTF-8
status=${PIPESTATUS[0]}
set -e
echo "== a.exe ended with exit status $status; extraction directories left: $(ls -d "$WINEPREFIX"/drive_c/users/*/Temp/vok* 2>/dev/null | wc -l)"
