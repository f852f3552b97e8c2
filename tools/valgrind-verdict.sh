#!/usr/bin/env bash
# Reads a valgrind log of the test suite. Fails on any memory error (invalid
# read or write, use of uninitialised values, bad free) anywhere, and on any
# leak record whose stack passes through quorlin. Leaks of R's graphics
# libraries (fontconfig, pango) at exit are not ours and are only counted.
set -euo pipefail
log="$1"
errors=$(grep -acE "== (Invalid (read|write|free)|Conditional jump|Use of uninitialised|Mismatched free|Syscall param|Source and destination overlap)" "$log" || true)
ours=$(awk '/lost in loss record/ {rec = 1; buf = ""} rec {buf = buf $0 "\n"} /^==[0-9]+== $/ {if (rec && buf ~ /quorlin/) n++; rec = 0} END {print n + 0}' "$log")
leaks=$(grep -ac "lost in loss record" "$log" || true)
grep -a "ERROR SUMMARY" "$log" | tail -1
echo "memory errors: $errors; leak records: $leaks, of which through quorlin: $ours"
if grep -aq "Test failures" "$log"; then echo "tests failed under valgrind"; exit 1; fi
[ "$errors" = 0 ] && [ "$ours" = 0 ] || { echo "valgrind: problems found"; exit 1; }
echo "valgrind: clean"
