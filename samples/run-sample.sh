#!/bin/sh
# The main job on the bundled sample file base: converts area 2 to ZIP in a
# scratch copy, as a DOS BBS would have it on drive C:, and shows the
# listing before and after.
#   samples/run-sample.sh [BUILD-DIRECTORY]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/arcmend-sample.XXXXXX")
cp -R "$here/filebase/." "$scratch/"
listing="$scratch/TARVEL/FILES/AREA1/FILE002.BBS"

echo "Sample file base copied to $scratch (drive C:)"
echo "--- listing before ---"
tr -d '\r\032' < "$listing"
echo "--- arcmend -A2 ZIP ---"
status=0
(cd "$scratch" && DOSDRIVE_C="$scratch" TRV='C:\TARVEL' "$build/arcmend" -A2 ZIP) || status=$?
echo
echo "--- exit status $status ---"
echo "--- listing after ---"
tr -d '\r\032' < "$listing"
echo "--- files in C:\\TARVEL\\FILES\\AREA1 ---"
ls "$scratch/TARVEL/FILES/AREA1"
exit $status
