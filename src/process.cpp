#include "process.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifndef _WIN32
#include <sys/types.h>
#include <unistd.h>
#endif

namespace quorlin {

namespace {

#ifndef _WIN32
pid_t loading_pid = 0;
#endif

// MemAvailable of /proc/meminfo in bytes, or 0 where there is none.
double proc_available() {
#ifdef __linux__
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "MemAvailable:", 13) == 0) {
      std::sscanf(line + 13, "%lf", &kb);
      break;
    }
  }
  std::fclose(f);
  return kb * 1024.0;
#else
  return 0;
#endif
}

}  // namespace

void note_loading_process() {
#ifndef _WIN32
  loading_pid = getpid();
#endif
}

bool in_forked_child() {
#ifndef _WIN32
  return loading_pid != 0 && getpid() != loading_pid;
#else
  return false;
#endif
}

double memory_available() {
  const double avail = proc_available();
  if (avail > 0) return avail;
#if !defined(_WIN32) && defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && size > 0) {
    return static_cast<double>(pages) * static_cast<double>(size);
  }
#endif
  return 16.0 * 1024 * 1024 * 1024;
}

std::string format_bytes(double bytes) {
  char buf[64];
  if (bytes >= 1e12) {
    std::snprintf(buf, sizeof buf, "%.3g TB", bytes / 1e12);
  } else if (bytes >= 1e9) {
    std::snprintf(buf, sizeof buf, "%.1f GB", bytes / 1e9);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f MB", bytes / 1e6);
  }
  return buf;
}

void check_memory(double bytes, const std::string& what) {
  // small requests are not worth a look at the system's figures
  if (bytes < 1e8) return;
  const double avail = memory_available();
  if (!(bytes <= avail)) {
    throw std::length_error(what + " would need " + format_bytes(bytes) +
                            " of memory; only " + format_bytes(avail) +
                            " is available. Nothing was computed.");
  }
}

}  // namespace quorlin
