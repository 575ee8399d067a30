#!/bin/sh
# tools/include_graph.py on a small source tree: a circle through a file without a header of its
# own is found and named, a known edge takes it out of the search, a known edge that no longer
# exists fails, and the ui directory counts as one module.
set -eu
SCRIPT="$1/tools/include_graph.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/ui"
cd "$work/src"
printf '#include "b.h"\n#include <vector>\n' > a.cpp
: > a.h
printf '#include "a.h"\n' > b_part.cpp  # belongs to b, whose header is b.h
: > b.h
printf '#include "../a.h"\n' > ui/widgets.cpp
printf '#include "widgets_internal.h"\n' > ui/layout.cpp
: > ui/widgets_internal.h

fail=0
# case: known edges | expected status | text the output must contain
check() {
  printf '%s' "$1" > "$work/known.txt"
  status=0
  python3 "$SCRIPT" "$work/src" --known "$work/known.txt" > "$work/out.txt" 2>&1 || status=$?
  if [ "$status" -ne "$2" ] || ! grep -qF -- "$3" "$work/out.txt"; then
    echo "FAIL: known '$1': status $status (want $2), output lacks '$3':"
    cat "$work/out.txt"
    fail=1
  fi
}
check "" 1 "  b -> a (b_part.cpp)"
check "a -> b" 0 "no circle among 3 modules (1 known edges left out)"
check "a -> b
ui -> b" 1 "known edge ui -> b is gone"
check "a -> b" 0 "ui -> a"
exit $fail
