#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Runs a Windows program under Wine, headless, in the project's own Wine
# prefix (ARCMEND_WINEPREFIX, or one under ~/.cache), made on first use.
#   tools/wine-run.sh PROGRAM.EXE [ARGS...]
set -eu
wine=${ARCMEND_WINE:-}
if [ -z "$wine" ]; then
  for candidate in /usr/lib/wine/wine64 wine64 wine; do
    if command -v "$candidate" >/dev/null 2>&1; then
      wine=$candidate
      break
    fi
  done
fi
if [ -z "$wine" ]; then
  echo "wine-run.sh: no wine64 found (Debian: wine64)" >&2
  exit 127
fi
export WINEPREFIX="${ARCMEND_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/arcmend-wine}"
# Wine's own messages stay off, unless a test asks for a channel of them.
export WINEDEBUG="${ARCMEND_WINEDEBUG:--all}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # One run makes the prefix, the others wait for it (about 6 s, once).
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
