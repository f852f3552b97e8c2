#!/usr/bin/env bash
# Installs what building, checking and running quorlin needs: Debian's
# prebuilt r-cran-* packages where apt is available (fast), CRAN otherwise.
# Fails loudly if anything is still missing at the end.
set -euo pipefail

r_pkgs="Rcpp testthat Rmpfr knitr rmarkdown ggplot2 cli evd fitdistrplus future future.apply generics roxygen2"
if [ "${QUORLIN_BENCH:-0}" = 1 ]; then
  r_pkgs="$r_pkgs bench extRemes poweRlaw goftest ReIns"
fi
sys_pkgs="pandoc qpdf clang"

missing_r() {
  Rscript -e 'p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, TRUE, quietly = TRUE)])' $r_pkgs
}

todo="$(missing_r)"
apt_ok=0
if command -v apt-get > /dev/null && [ "$(id -u)" = 0 ]; then apt_ok=1; fi

need_sys=""
for tool in $sys_pkgs; do
  command -v "$tool" > /dev/null || need_sys="$need_sys $tool"
done

if [ "$apt_ok" = 1 ] && [ -n "$todo$need_sys" ]; then
  debs="$need_sys"
  for p in $todo; do debs="$debs r-cran-$(echo "$p" | tr '[:upper:]' '[:lower:]')"; done
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  # one at a time, so a package Debian lacks does not stop the others
  for d in $debs; do
    apt-get install -y -qq --no-install-recommends "$d" > /dev/null 2>&1 \
      || echo "apt: $d not installed, will try CRAN"
  done
fi

todo="$(missing_r)"
if [ -n "$todo" ]; then
  echo "installing from CRAN: $todo"
  Rscript -e 'install.packages(commandArgs(TRUE), repos = "https://cloud.r-project.org")' $todo
fi

todo="$(missing_r)"
if [ -n "$todo" ]; then
  echo "ERROR: could not install R packages: $todo" >&2
  exit 1
fi
for tool in $sys_pkgs; do
  command -v "$tool" > /dev/null || echo "note: $tool is not installed; R CMD check may report it"
done
echo "dependencies ready"
