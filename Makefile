# make demo   install what is missing, install quorlin with its vignette
#             (only when the sources changed), run its main job
# make readme knit README.Rmd into README.md and man/figures/README-*.png
# make check  install what is missing, R CMD check --as-cran the built
#             tarball (fails on any ERROR or WARNING), then check that
#             aggressive compiler flags do not change a single result
# make test   run the test suite against the installed package (quick)
# make validate  the validation study of tests, intervals, bands and power,
#             beside the bootstrap Anderson-Darling test on the same samples
# make validate-tail  where the Pareto tail starts, against poweRlaw
# make validate-start-rules  the start rule's exceptions on the tail cells and witnesses
# make validate-status-rules  which checks of a stretched tail the status needs
# make validate-alpha-estimators  which estimate of alpha at the start, against poweRlaw
# make validate-series  series with clustered extremes: intervals, return
#             levels and the tests' size, against extRemes and evd
# make validate-ties  where ties change the answer (the ties warning's rule)
# make validate-short  the 99% quantile of short samples, against extRemes'
#             GP fit and evd::fpot
# make validate-witnesses  the tail's real-data witnesses beside poweRlaw,
#             ReIns, evd::fpot and extRemes
# make validate-censored  tail starts on censored and truncated records,
#             beside ReIns (cHill, cEPD), fitdistrplus and Kaplan-Meier
# make validate-censored-deductible  alpha under per-value deductibles:
#             the pair equation, the truncated maximum likelihood and the
#             rule of the largest deductible, beside tail_start()
# make validate-censored-witnesses  copula::loss and ReIns::soa beside
#             ReIns, fitdistrplus and Kaplan-Meier

R ?= R
RSCRIPT ?= Rscript
PKG := quorlin
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := $(PKG)_$(VERSION).tar.gz

.PHONY: deps install demo readme check fp-check test document clean bench bench-large bench-test bench-interrupt bench-distributed bench-tail-start fuzz valgrind valgrind-some sanitize expsum-check bench-accuracy validate validate-tail validate-start-rules validate-status-rules validate-alpha-estimators validate-short validate-ties validate-top validate-censored validate-censored-deductible validate-censored-witnesses validate-series validate-witnesses

# what an installed copy is built from: `make demo` and `make readme`
# reinstall only when one of these is newer than the stamp
SOURCES := DESCRIPTION NAMESPACE $(wildcard R/*.R) $(wildcard man/*.Rd) \
  $(wildcard data/*) $(wildcard vignettes/*.Rmd) \
  $(filter-out %.o %.so %.dll,$(wildcard src/*))
STAMP := .installed.stamp

deps:
	bash tools/install-deps.sh

install: deps
	$(R) CMD INSTALL --preclean .

# build the tarball (which builds the vignette) and install it, so that
# vignette("quorlin") is there
$(STAMP): $(SOURCES) | deps
	rm -rf .build && mkdir -p .build
	cd .build && $(R) CMD build ..
	$(R) CMD INSTALL .build/$(TARBALL)
	rm -rf .build
	touch $(STAMP)

demo: $(STAMP)
	$(RSCRIPT) tools/demo.R demo-output

readme: $(STAMP)
	$(RSCRIPT) -e 'knitr::knit("README.Rmd", output = "README.md", quiet = TRUE)'

document: install
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'

test: install
	NOT_CRAN=true $(RSCRIPT) -e 'testthat::test_dir("tests/testthat", package = "$(PKG)", load_package = "installed", stop_on_failure = TRUE)'

check: deps
	rm -rf check && mkdir -p check
	cd check && $(R) CMD build ..
	cd check && _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  NOT_CRAN=true _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false $(R) CMD check --as-cran --no-manual $(TARBALL)
	@if grep -E '^Status: .*(ERROR|WARNING)' check/$(PKG).Rcheck/00check.log; then \
	  echo 'R CMD check reported an ERROR or WARNING'; exit 1; fi
	$(MAKE) fp-check

fp-check:
	bash tools/fp-check.sh

clean:
	rm -rf check .build $(STAMP) src/*.o src/*.so

# every benchmark and study installs into bench/lib/<its target>, so that
# reinstalling the package meanwhile cannot disturb a run and several can
# run side by side; `make bench` writes bench/REPORT.md
# (built from a copy of the sources in bench/lib/<its target>.src, so that
# targets started side by side do not compile in one src/ at once)
define install_copy
rm -rf bench/lib/$@.src && mkdir -p bench/lib/$@.src
cp -R DESCRIPTION NAMESPACE R src man inst data bench/lib/$@.src/
rm -f bench/lib/$@.src/src/*.o bench/lib/$@.src/src/*.so
$(R) CMD INSTALL -l bench/lib/$@ bench/lib/$@.src
endef
bench:
	QUORLIN_BENCH=1 bash tools/install-deps.sh
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" $(RSCRIPT) bench/run.R

# the full diagnostic on samples of up to four million values, against the
# previous path and the peers; writes bench/LARGE.md
bench-large:
	QUORLIN_BENCH=1 bash tools/install-deps.sh
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" $(RSCRIPT) bench/large.R

# tail_start() against the build before (QUORLIN_SPEED_BEFORE_REF, a git
# ref: main by default), paired round by round; writes
# bench/TAIL-START-SPEED.md (a few minutes, one core)
bench-tail-start:
	rm -rf bench/lib/$@ bench/lib/$@-before bench/lib/$@-src && mkdir -p bench/lib/$@ bench/lib/$@-before bench/lib/$@-src
	$(install_copy)
	git archive $${QUORLIN_SPEED_BEFORE_REF:-main} | tar -x -C bench/lib/$@-src
	$(R) CMD INSTALL -l bench/lib/$@-before bench/lib/$@-src
	QUORLIN_SPEED_AFTER="$(CURDIR)/bench/lib/$@" QUORLIN_SPEED_BEFORE="$(CURDIR)/bench/lib/$@-before" \
	  QUORLIN_SPEED_BEFORE_REF="$${QUORLIN_SPEED_BEFORE_REF:-main}" nice $(RSCRIPT) bench/tail-start-speed.R

# the test of a family beside the bootstrap Anderson-Darling peer, and the
# default diagnostic up to 1e6 values (against the build in the library
# QUORLIN_BENCH_BEFORE, when given); writes bench/TEST-SPEED.md
bench-test:
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" $(RSCRIPT) bench/test-speed.R

# tail_start(top, n = N) against the whole sample at 1e7 (bench/DISTRIBUTED.md)
bench-distributed:
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice $(RSCRIPT) bench/distributed.R

# how soon long calls give control back after an interrupt, and a fork
# after threaded work; writes bench/INTERRUPT.md (a few minutes)
bench-interrupt:
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice $(RSCRIPT) bench/interrupt.R

# the long fuzz run (a short, seeded part runs in the test suite)
fuzz: install
	$(RSCRIPT) tools/fuzz.R

# the test suite under valgrind's memcheck
valgrind: install
	QUORLIN_MEMCHECK=true NOT_CRAN=true $(R) -d "valgrind --leak-check=full --track-origins=yes" --vanilla -f tools/run-tests.R 2>&1 | tee valgrind.log
	@bash tools/valgrind-verdict.sh valgrind.log

# some test files under valgrind (QUORLIN_TEST_FILTER, a regular expression
# over their names), against the quorlin found on R_LIBS: a quicker look
# than the whole suite
valgrind-some:
	QUORLIN_MEMCHECK=true NOT_CRAN=true QUORLIN_TEST_FILTER="$${QUORLIN_TEST_FILTER:-reliability|registration|variance}" \
	  $(R) -d "valgrind --leak-check=full --track-origins=yes" --vanilla -f tools/run-tests.R 2>&1 | tee valgrind.log
	@bash tools/valgrind-verdict.sh valgrind.log

# the test suite against a build with AddressSanitizer and UBSan
sanitize:
	bash tools/sanitize.sh

# accuracy and speed of the fast backend's per-observation sums
# (src/expsum.cpp) against long-double loops, without R
expsum-check:
	mkdir -p check
	g++ -O2 -std=c++17 -Wall -c -o check/expsum-check.o tools/expsum-check.cpp
	g++ -O2 -std=c++17 -Wall -c -o check/expsum.o src/expsum.cpp
	g++ -O2 -std=c++17 -Wall -c -o check/negexp.o src/negexp.cpp
	g++ -pthread -o check/expsum-check check/expsum-check.o check/expsum.o check/negexp.o
	./check/expsum-check
	g++ -O3 -march=native -ffp-contract=fast -std=c++17 -c -o check/expsum-native.o src/expsum.cpp
	g++ -O3 -march=native -ffp-contract=fast -std=c++17 -c -o check/negexp-native.o src/negexp.cpp
	g++ -pthread -o check/expsum-native check/expsum-check.o check/expsum-native.o check/negexp-native.o
	test "$$(./check/expsum-check digest)" = "$$(./check/expsum-native digest)"
	@echo "expsum: same bits with -O3 -march=native -ffp-contract=fast"

# the fast backend against the exact one through the curve engine: writes
# bench/ACCURACY.md (several minutes)
bench-accuracy:
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice $(RSCRIPT) bench/accuracy.R
# the validation study of the calibrated answers, with the bootstrap
# Anderson-Darling test run on the same samples (about 40 minutes on two
# cores): writes validation/REPORT.md and inst/validation/results.rds
validate: install
	nice -n 10 $(RSCRIPT) validation/run.R

# where the Pareto tail starts: tail_start() and tail_quantile() against
# poweRlaw's estimate_xmin() (about 15 minutes on one core): writes
# validation/TAIL-START.md and inst/validation/tail-start.rds. Installs
# into a library of its own, as the benchmarks do.
# where ties change the curves, the tests and the tail start: rounded
# samples against unrounded ones, and real data sets against themselves
# with ties broken (about 20 minutes on two cores): writes
# validation/TIES.md. Installs into a library of its own.
# tail_start(top, n = N) against the whole sample, and its `within`
# (validation/TOP-START.md)
validate-top:
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice -n 10 $(RSCRIPT) validation/top-start.R

validate-ties:
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice -n 10 $(RSCRIPT) validation/ties.R

validate-tail:
	QUORLIN_BENCH=1 bash tools/install-deps.sh
	$(RSCRIPT) -e 'if (!requireNamespace("poweRlaw", quietly = TRUE)) install.packages("poweRlaw", repos = "https://cloud.r-project.org")'
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice -n 10 $(RSCRIPT) validation/tail-start.R

# which checks of a stretched tail the status needs (the CV test, the
# truncated likelihood-ratio tests, both), on the tail cells; writes
# validation/STATUS-RULES.md (a few minutes on QUORLIN_STATUS_CORES cores)
validate-status-rules:
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice -n 10 $(RSCRIPT) validation/status-rules.R

# which estimate of alpha at the chosen start (T, maximum likelihood, rules
# between them), against poweRlaw's kept fits; writes
# validation/ALPHA-ESTIMATORS.md (QUORLIN_EST_CORES cores)
validate-alpha-estimators:
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice -n 10 $(RSCRIPT) validation/alpha-estimators.R

validate-start-rules:
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice -n 10 $(RSCRIPT) validation/start-rules.R

# the 99% quantile of short samples (n = 40 to 150) and its coverage,
# beside extRemes' fevd(type = "GP") and evd's fpot() on the same samples
# (a few minutes on two cores): writes validation/SHORT-SAMPLES.md. Installs
# into a library of its own.
validate-short:
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice -n 10 $(RSCRIPT) validation/short-samples.R

# tail starts on censored and truncated records, beside ReIns' censored
# estimators on the same samples; writes validation/CENSORED.md
validate-censored:
	QUORLIN_BENCH=1 bash tools/install-deps.sh
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice -n 10 $(RSCRIPT) validation/censored.R

# alpha under per-value deductibles: the pair equation beside the truncated
# maximum likelihood and the rule of the largest deductible, at the true
# start and through tail_start(); writes validation/CENSORED-DEDUCTIBLE.md
validate-censored-deductible:
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice -n 10 $(RSCRIPT) validation/censored-deductible.R

# real censored and truncated records (copula::loss, ReIns::soa) beside
# ReIns, fitdistrplus and Kaplan-Meier; writes validation/CENSORED-WITNESSES.md
validate-censored-witnesses:
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice -n 10 $(RSCRIPT) validation/censored-witnesses.R

# series with clustered extremes, beside extRemes and evd on the same
# series; writes validation/SERIES.md (QUORLIN_SERIES_R series a cell)
validate-series:
	QUORLIN_BENCH=1 bash tools/install-deps.sh
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice -n 10 $(RSCRIPT) validation/series.R

# the tail's real-data witnesses (SOA claims, the Danish losses, poweRlaw's
# sets, floods, hurricane damage): quorlin's start, its range across rules,
# alpha, status, the answering model and its quantiles, beside poweRlaw
# (with its bootstrap), ReIns' Hill and EPD, evd::fpot and extRemes'
# fevd(type = "GP"); writes validation/WITNESSES.md (a few minutes on two
# cores). Installs into a library of its own.
validate-witnesses:
	QUORLIN_BENCH=1 bash tools/install-deps.sh
	rm -rf bench/lib/$@ && mkdir -p bench/lib/$@
	$(install_copy)
	R_LIBS="$(CURDIR)/bench/lib/$@:$${R_LIBS:-}" nice -n 10 $(RSCRIPT) validation/witnesses.R
