// What the compiled code needs to know about the process it runs in: whether
// it is a forked copy of the process that loaded the package, and how much
// memory there is.
#ifndef QUORLIN_PROCESS_H
#define QUORLIN_PROCESS_H

#include <string>
#include <vector>

namespace quorlin {

// Called once when the package's library is loaded: remembers the process.
void note_loading_process();

// True in a child forked (parallel::mclapply and the like) from the process
// that loaded the package. The OpenMP runtime does not survive a fork: a
// child that opens a parallel region after the parent has used threads
// waits for ever on threads that were not copied. The engine therefore runs
// on one thread in such a child, with the same results.
bool in_forked_child();

// The memory the system reports as available, in bytes: MemAvailable
// (Linux), else the physical memory, else 16 GiB.
double memory_available();

// What limits the memory of this process, in bytes; a limit that is not set
// (or not readable) is Inf, a use that is not readable 0.
struct MemoryReadings {
  double available;     // memory_available()
  double as_limit;      // ulimit -v: RLIMIT_AS ...
  double as_used;       // ... and the address space in use (VmSize)
  double data_limit;    // ulimit -d: RLIMIT_DATA ...
  double data_used;     // ... and the data in use (VmData)
  double cgroup_limit;  // cgroup v2 memory.max, or v1 memory.limit_in_bytes ...
  double cgroup_used;   // ... and memory.current, or memory.usage_in_bytes
};
MemoryReadings read_memory();

// A memory group of this process: its directory, and whether it is of
// cgroup v2 (memory.max) or v1 (memory.limit_in_bytes).
struct CgroupDir {
  std::string dir;
  bool v2;
};

// The groups named by the text of /proc/self/cgroup (v2 and v1), each own
// group followed by those above it up to the root.
std::vector<CgroupDir> cgroup_dirs(const std::string& text);

// The memory one call may plan to allocate, in bytes: 80% of the least
// headroom among the available memory, each ulimit less its use and the
// cgroup's limit less its use (never below 0). Every large allocation is
// checked against it (check_memory()).
double memory_budget(const MemoryReadings& r);
double memory_budget();

// Refuses, with a message naming `what` and the size, a request for `bytes`
// of memory beyond memory_budget(), before anything is allocated (below
// 100 MB nothing is looked up). `what`
// says what the memory is for and which argument to change, e.g.
// "`B` = 1000000000 resamples at 2 thresholds".
void check_memory(double bytes, const std::string& what);

// A size in bytes for a message: "16.0 GB", "512 MB".
std::string format_bytes(double bytes);

}  // namespace quorlin

#endif
