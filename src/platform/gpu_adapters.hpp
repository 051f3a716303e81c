#pragma once
// The machine's display adapters. Implementations: DRM cards and the PCI id database on Linux, the
// display-adapter class key (with its command fallback) on Windows.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ql::platform {

struct GpuAdapter {
  std::string name;
  std::uint64_t memory = 0;  // dedicated memory in bytes; 0 when unknown

  friend bool operator==(const GpuAdapter&, const GpuAdapter&) = default;
};

class GpuAdapters {
 public:
  virtual ~GpuAdapters() = default;
  // The adapters in detection order, each name once (the first keeps its memory). Blocking; never
  // fails: whatever cannot be read shrinks the list.
  virtual std::vector<GpuAdapter> list() = 0;
};

std::shared_ptr<GpuAdapters> make_gpu_adapters();

}  // namespace ql::platform
