#pragma once
// The operating-system capabilities the commands use, each behind a small interface of src/platform.
// The composition root fills one record with the platform's implementations (tests with fakes); the
// commands take what they need from the application handle. An empty slot means "not available here".
#include <memory>

namespace ql::platform {
class ProcessTable;
class Spawner;
class GpuAdapters;
class GpuPreference;
class KeyboardHook;
class KeyInjector;
class Foreground;
class PadSource;
class TlsTrust;
class MemoryGauge;
}  // namespace ql::platform

namespace ql {

struct Capabilities {
  // Game launch and watcher.
  std::shared_ptr<platform::ProcessTable> processes;
  std::shared_ptr<platform::Spawner> spawner;
  // GPU detection and the dedicated-GPU preference.
  std::shared_ptr<platform::GpuAdapters> gpu_adapters;
  std::shared_ptr<platform::GpuPreference> gpu_preference;
  // Controls session.
  std::shared_ptr<platform::KeyboardHook> keyboard_hook;
  std::shared_ptr<platform::KeyInjector> key_injector;
  std::shared_ptr<platform::Foreground> foreground;
  std::shared_ptr<platform::PadSource> pads;
  // The system's certificate authorities, for every https client (content, connectivity, download,
  // live status, updater) whose host names no CA file.
  std::shared_ptr<platform::TlsTrust> tls_trust;
  // The machine's memory and the process's, for the extraction's memory budget.
  std::shared_ptr<platform::MemoryGauge> memory;
};

}  // namespace ql
