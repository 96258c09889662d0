#!/usr/bin/env bash
# Installs what building and testing need on Debian, only what is missing:
# MinGW-w64 for i686, Wine with its 32-bit half, CMake, GoogleTest sources,
# PHP's command line (a real PHP, run natively, checks what we generate),
# pytest, osslsigncode and openssl (the tests sign a.exe with a certificate
# of their own); and the two locales the tests run Wine in.
set -euo pipefail

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

packages=(g++-mingw-w64-i686 wine wine32:i386 wine64 cmake make googletest
          php-cli python3 python3-pytest python3-pytest-xdist osslsigncode openssl clang-format
          locales)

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
