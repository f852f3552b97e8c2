#!/usr/bin/env bash
# Builds quorlin with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the test suite against that build, the sanitizer runtime preloaded into R.
# Any report fails the run.
set -euo pipefail
pkg="$(cd "$(dirname "$0")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
cat > "$tmp/Makevars" <<MK
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
MK
cp -R "$pkg" "$tmp/src"
rm -f "$tmp/src"/src/*.o "$tmp/src"/src/*.so
mkdir "$tmp/lib"
R_MAKEVARS_USER="$tmp/Makevars" R CMD INSTALL --no-test-load -l "$tmp/lib" "$tmp/src" \
  > "$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
asan="$(gcc -print-file-name=libasan.so)"
ubsan="$(gcc -print-file-name=libubsan.so)"
cd "$pkg"
# R itself does not free everything at exit: leaks are checked by valgrind
LD_PRELOAD="$asan $ubsan" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_odr_violation=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
NOT_CRAN=true R_LIBS="$tmp/lib" \
  Rscript tools/run-tests.R 2>&1 | tee "$tmp/tests.log"
status=${PIPESTATUS[0]}
if grep -E "ERROR: AddressSanitizer|runtime error:" "$tmp/tests.log" > /dev/null; then
  echo "sanitizer reports found"; exit 1
fi
[ "$status" = 0 ] || { echo "tests failed under the sanitizers"; exit 1; }
echo "sanitizers: clean"
