#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The main job on the bundled sample file base: converts area 2 to ZIP in a
# scratch copy, as a DOS BBS would have it on drive C:, and shows the
# listing before and after.  The scratch copy is removed at the end unless
# --keep is given.
#   samples/run-sample.sh [--keep] [BUILD-DIRECTORY]
set -eu
keep=false
if [ "${1:-}" = "--keep" ]; then
  keep=true
  shift
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/arcmend-sample.XXXXXX")
if $keep; then
  echo "Sample file base copied to $scratch (drive C:); it is kept"
else
  trap 'rm -rf "$scratch"' EXIT
  trap 'exit 130' INT HUP TERM
  echo "Sample file base copied to $scratch (drive C:)"
fi
cp -R "$here/filebase/." "$scratch/"
listing="$scratch/TARVEL/FILES/AREA1/FILE002.BBS"

# The listing is code page 437 text with CR LF lines and a final 1Ah.
show() {
  if [ -t 1 ] && command -v iconv >/dev/null 2>&1; then
    tr -d '\r\032' < "$1" | iconv -f CP437 -t UTF-8
  else
    tr -d '\r\032' < "$1"
  fi
}

echo "--- listing before ---"
show "$listing"
echo "--- arcmend -A2 ZIP ---"
status=0
(cd "$scratch" && DOSDRIVE_C="$scratch" TRV='C:\TARVEL' "$build/arcmend" -A2 ZIP) || status=$?
echo
echo "--- exit status $status ---"
echo "--- listing after ---"
show "$listing"
echo "--- files in C:\\TARVEL\\FILES\\AREA1 ---"
ls "$scratch/TARVEL/FILES/AREA1"
exit $status
