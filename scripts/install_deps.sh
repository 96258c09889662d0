#!/usr/bin/env bash
# Installs what building and testing need on Debian, only what is missing:
# MinGW-w64 for i686, Wine with its 32-bit half, CMake, GoogleTest sources,
# PHP's command line (a real PHP, run natively, checks what we generate),
# pytest, dosfstools (a FAT volume for a test, where the kernel mounts one),
# osslsigncode and openssl (the tests sign a.exe with a certificate of their
# own); a virtual display with xdotool and xwininfo (a windowed a.exe's
# message box); and the two locales the tests run Wine in.
set -euo pipefail

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

packages=(g++-mingw-w64-i686 wine wine32:i386 wine64 cmake make googletest dosfstools
          php-cli python3 python3-pytest python3-pytest-xdist osslsigncode openssl clang-format
          xvfb xdotool x11-utils locales)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi

# Wine takes its ANSI code page from LC_ALL, but names files through the C
# library's locale: without it, every non-ASCII file name comes out garbled.
for locale in ja_JP en_US; do
  if ! locale -a 2>/dev/null | grep -qx "$locale.utf8"; then
    $sudo localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
  fi
done

# LZ4 (and the xxHash it carries) from Debian's source index, for the build
# to cross-compile: fetched once into .deps/, never committed. A private apt
# configuration reads the deb-src entry, so the system's sources stay as
# they are; apt checks the download against the signed index.
lz4_version=1.9.4
lz4_dir=.deps/lz4-$lz4_version
if [ ! -f "$lz4_dir/lib/lz4.h" ]; then
  apt_dir=$(mktemp -d)
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  touch "$apt_dir/sources.list"
  cat > "$apt_dir/sources.list.d/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt_options=(-o Dir::Etc::SourceList="$apt_dir/sources.list"
               -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
               -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
               -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update -q >/dev/null
  (cd "$apt_dir" && apt-get "${apt_options[@]}" source --download-only -q "lz4=$lz4_version-1" >/dev/null)
  mkdir -p .deps
  tar -xzf "$apt_dir/lz4_$lz4_version.orig.tar.gz" -C .deps
  rm -rf "$apt_dir"
fi
grep -q "LZ4_VERSION_RELEASE *4" "$lz4_dir/lib/lz4.h" && grep -q "LZ4_VERSION_MINOR *9" "$lz4_dir/lib/lz4.h" \
  || { echo "$lz4_dir is not lz4 $lz4_version" >&2; exit 1; }
