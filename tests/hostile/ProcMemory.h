// Resident memory of this process from /proc/self/status, and its peak over a stretch of
// code: writing "5" to /proc/self/clear_refs resets the peak (VmHWM) to the current size.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace kv::hostile {

// The field ("VmRSS", "VmHWM") in bytes, or 0 when it cannot be read.
inline std::uint64_t ProcStatusBytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

class TPeakMemory {
 public:
  TPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    FStart = ProcStatusBytes("VmRSS");
  }
  // How far the peak rose above the resident size at the start.
  std::uint64_t GrowthBytes() const {
    const std::uint64_t peak = ProcStatusBytes("VmHWM");
    return peak > FStart ? peak - FStart : 0;
  }

 private:
  std::uint64_t FStart = 0;
};

}  // namespace kv::hostile
