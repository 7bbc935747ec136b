// The process's resident high-water mark for the print benchmarks: read it, and start it again
// from the memory in use now (once the fixture's data is built).
#pragma once

#include <malloc.h>

#include <fstream>
#include <string>

namespace benchmemoria {

// The resident high-water mark (VmHWM), in MB.
inline double highWaterMb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Returns freed memory to the system and resets the kernel's mark (and getrusage's with it).
inline void resetHighWater() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace benchmemoria
