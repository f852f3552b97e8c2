#!/usr/bin/env bash
# Builds the package with aggressive optimisation flags that allow fused
# multiply-adds (-O3 -march=native with GCC, and with clang when it is
# installed) and checks that every routine returns bit-for-bit the same
# results as the default build.
set -euo pipefail
pkg="$(cd "$(dirname "$0")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

build() {  # name, Makevars contents
  local name="$1" flags="$2"
  mkdir -p "$tmp/lib-$name"
  printf '%s\n' "$flags" > "$tmp/Makevars-$name"
  cp -R "$pkg" "$tmp/src-$name"
  rm -f "$tmp/src-$name"/src/*.o "$tmp/src-$name"/src/*.so
  R_MAKEVARS_USER="$tmp/Makevars-$name" \
    R CMD INSTALL --no-test-load -l "$tmp/lib-$name" "$tmp/src-$name" \
    > "$tmp/install-$name.log" 2>&1 || { cat "$tmp/install-$name.log"; exit 1; }
  Rscript "$pkg/tools/fp-values.R" "$tmp/lib-$name" "$tmp/$name.rds"
  echo "built and ran: $name"
}

build default ""
native="-O3 -march=native -ffp-contract=fast"
build gcc-native "CXXFLAGS = $native
CXX11FLAGS = $native
CXX14FLAGS = $native
CXX17FLAGS = $native"
configs="gcc-native"
if command -v clang++ > /dev/null; then
  # R's OpenMP flag is GCC's; clang needs its own runtime (libomp) for it.
  # Without one the clang build runs the curve engine on one thread, which
  # gives the same results.
  omp=""
  if ! printf 'int main() {\n#pragma omp parallel\n{}\nreturn 0; }\n' |
      clang++ -fopenmp -x c++ - -o "$tmp/omp-probe" > /dev/null 2>&1; then
    omp="SHLIB_OPENMP_CXXFLAGS ="
    echo "clang++ has no OpenMP runtime: its build runs on one thread"
  fi
  build clang-native "$omp
CXX = clang++
CXX11 = clang++
CXX14 = clang++
CXX17 = clang++
CXXFLAGS = $native
CXX11FLAGS = $native
CXX14FLAGS = $native
CXX17FLAGS = $native"
  configs="$configs clang-native"
else
  echo "clang++ not found: checking GCC only"
fi

for cfg in $configs; do
  Rscript -e '
    a <- readRDS(commandArgs(TRUE)[1]); b <- readRDS(commandArgs(TRUE)[2])
    same <- mapply(identical, a, b)
    if (!all(same)) {
      cat("differ from the default build:", names(a)[!same], sep = "\n  ")
      quit(status = 1)
    }
    cat(length(a), "result sets identical\n")' "$tmp/default.rds" "$tmp/$cfg.rds"
  echo "$cfg: same as the default build"
done
