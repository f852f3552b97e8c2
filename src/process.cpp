#include "process.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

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

}  // namespace

// The memory groups of this process, from the text of /proc/self/cgroup:
// its own group and every group above it up to the root of the hierarchy
// as this process sees it, the own group first. cgroup v2 (the line
// "0::<path>") under /sys/fs/cgroup with memory.max and memory.current;
// cgroup v1 (the line "<n>:<controllers>:<path>" whose controllers include
// "memory") under /sys/fs/cgroup/memory with memory.limit_in_bytes and
// memory.usage_in_bytes. A limit on any of them bounds the process.
std::vector<CgroupDir> cgroup_dirs(const std::string& text) {
  std::vector<CgroupDir> out;
  auto add_chain = [&out](const std::string& root, std::string path, bool v2) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    for (;;) {
      out.push_back({root + path, v2});
      if (path.empty()) break;
      const std::size_t cut = path.find_last_of('/');
      path = cut == std::string::npos ? std::string() : path.substr(0, cut);
    }
  };
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t c1 = line.find(':');
    if (c1 == std::string::npos) continue;
    const std::size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string::npos) continue;
    const std::string id = line.substr(0, c1);
    const std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
    const std::string path = line.substr(c2 + 1);
    if (id == "0" && controllers.empty()) {
      add_chain("/sys/fs/cgroup", path, true);
      continue;
    }
    // v1: "memory" among the comma-separated controllers
    std::size_t from = 0;
    while (from <= controllers.size()) {
      std::size_t comma = controllers.find(',', from);
      if (comma == std::string::npos) comma = controllers.size();
      if (controllers.compare(from, comma - from, "memory") == 0) {
        add_chain("/sys/fs/cgroup/memory", path, false);
        break;
      }
      from = comma + 1;
    }
  }
  return out;
}

std::string read_proc_cgroup() {
  std::string text;
#ifdef __linux__
  std::FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (!f) return text;
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  std::fclose(f);
#endif
  return text;
}

MemoryReadings read_memory() {
  MemoryReadings r{memory_available(), no_limit, 0, no_limit, 0, no_limit, 0};
#ifndef _WIN32
  r.as_limit = rlimit_bytes(RLIMIT_AS);
  r.data_limit = rlimit_bytes(RLIMIT_DATA);
#endif
  r.as_used = status_bytes("VmSize:");
  r.data_used = status_bytes("VmData:");
#ifdef __linux__
  // the group, or the group above it, with the least headroom under its
  // limit; a group without a limit (v1 reports about 9.2e18 bytes, which
  // the budget treats as none) does not bound the process
  double least = no_limit;
  for (const CgroupDir& d : cgroup_dirs(read_proc_cgroup())) {
    const double limit = file_number(d.dir + (d.v2 ? "/memory.max" : "/memory.limit_in_bytes"));
    if (!std::isfinite(limit)) continue;
    double used = file_number(d.dir + (d.v2 ? "/memory.current" : "/memory.usage_in_bytes"));
    if (!std::isfinite(used)) used = 0;
    if (limit - used < least) {
      least = limit - used;
      r.cgroup_limit = limit;
      r.cgroup_used = used;
    }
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
