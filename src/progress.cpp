// The progress hook (progress.h).
#include "progress.h"

#include <chrono>

namespace quorlin {

namespace {

SEXP hook = R_NilValue;
std::chrono::steady_clock::time_point last_told;
bool told = false;
double last_share = -1;

void call_hook(void* data) {
  SEXP value = PROTECT(Rf_ScalarReal(*static_cast<double*>(data)));
  SEXP call = PROTECT(Rf_lang2(hook, value));
  int failed = 0;  // (an error in the hook is dropped, silently)
  R_tryEvalSilent(call, R_GlobalEnv, &failed);
  UNPROTECT(2);
}

}  // namespace

void set_progress_hook(SEXP fun) {
  if (hook != R_NilValue) R_ReleaseObject(hook);
  hook = Rf_isFunction(fun) ? fun : R_NilValue;
  if (hook != R_NilValue) R_PreserveObject(hook);
  told = false;
  last_share = -1;
}

bool has_progress_hook() { return hook != R_NilValue; }

void tell_progress(double share, bool force) {
  if (hook == R_NilValue) return;
  if (!(share >= 0)) share = 0;
  if (share > 1) share = 1;
  if (share <= last_share) return;  // never backwards
  const auto now = std::chrono::steady_clock::now();
  if (!force && told && now - last_told < std::chrono::milliseconds(200)) return;
  told = true;
  last_told = now;
  last_share = share;
  R_ToplevelExec(call_hook, &share);
}

}  // namespace quorlin
