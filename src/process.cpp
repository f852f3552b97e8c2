#include "process.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <algorithm>
#include <cmath>
#include <limits>

#ifndef _WIN32
#include <sys/resource.h>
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

const double no_limit = std::numeric_limits<double>::infinity();

// The first number of a file (a cgroup's memory.max: "max" is no limit), or
// Inf where there is none.
double file_number(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return no_limit;
  double v = no_limit;
  if (std::fscanf(f, "%lf", &v) != 1) v = no_limit;
  std::fclose(f);
  return v;
}

// A "Name:   123 kB" line of /proc/self/status, in bytes; 0 where absent.
double status_bytes(const char* name) {
  double kb = 0;
#ifdef __linux__
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  const std::size_t len = std::strlen(name);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, name, len) == 0) {
      std::sscanf(line + len, "%lf", &kb);
      break;
    }
  }
  std::fclose(f);
#else
  (void)name;
#endif
  return kb * 1024.0;
}

#ifndef _WIN32
double rlimit_bytes(int resource) {
  struct rlimit r;
  if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return no_limit;
  return static_cast<double>(r.rlim_cur);
}
#endif

// The cgroup (v2) this process belongs to: the path after "0::" in
// /proc/self/cgroup, "" where there is none.
std::string cgroup_path() {
  std::string path;
#ifdef __linux__
  std::FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (!f) return path;
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "0::", 3) == 0) {
      path = line + 3;
      while (!path.empty() && (path.back() == '\n' || path.back() == '/')) path.pop_back();
      break;
    }
  }
  std::fclose(f);
#endif
  return path;
}

}  // namespace

MemoryReadings read_memory() {
  MemoryReadings r{memory_available(), no_limit, 0, no_limit, 0, no_limit, 0};
#ifndef _WIN32
  r.as_limit = rlimit_bytes(RLIMIT_AS);
  r.data_limit = rlimit_bytes(RLIMIT_DATA);
#endif
  r.as_used = status_bytes("VmSize:");
  r.data_used = status_bytes("VmData:");
#ifdef __linux__
  // cgroup v2: the process's own group, else the root of the namespace
  // (a container); then v1
  const std::string own = "/sys/fs/cgroup" + cgroup_path();
  for (const std::string& dir : {own, std::string("/sys/fs/cgroup")}) {
    const double limit = file_number(dir + "/memory.max");
    if (std::isfinite(limit)) {
      r.cgroup_limit = limit;
      const double used = file_number(dir + "/memory.current");
      r.cgroup_used = std::isfinite(used) ? used : 0;
      return r;
    }
  }
  const double limit = file_number("/sys/fs/cgroup/memory/memory.limit_in_bytes");
  if (std::isfinite(limit)) {
    r.cgroup_limit = limit;
    const double used = file_number("/sys/fs/cgroup/memory/memory.usage_in_bytes");
    r.cgroup_used = std::isfinite(used) ? used : 0;
  }
#endif
  return r;
}

double memory_budget(const MemoryReadings& r) {
  const double least = std::min({r.available, r.as_limit - r.as_used,
                                 r.data_limit - r.data_used,
                                 r.cgroup_limit - r.cgroup_used});
  // a NaN reading (Inf - Inf cannot happen: uses are finite) counts as 0
  return least > 0 ? 0.8 * least : 0.0;
}

double memory_budget() { return memory_budget(read_memory()); }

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
  const double avail = memory_budget();
  if (!(bytes <= avail)) {
    throw std::length_error(what + " would need " + format_bytes(bytes) +
                            " of memory; only " + format_bytes(avail) +
                            " is available. Nothing was computed.");
  }
}

}  // namespace quorlin
