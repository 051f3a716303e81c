/*
 * Finds the display adapters' names and memory. registry_adapters reads the numbered subkeys of
 * the adapter class key, and only when that yields nothing does list_display_adapters run
 * PowerShell's video-controller query and parse its lines. Both sources drop repeated names and
 * keep the first, and the command's entries carry memory 0. WindowsGpuAdapters hands the result to
 * the platform layer as GpuAdapter values.
 */
#include "platform/windows/adapter_sources.hpp"

#include <algorithm>

#include "lib/ascii.hpp"
#include "lib/utf8.hpp"
#include "platform/gpu_adapters.hpp"
#include "platform/windows/child_process.hpp"

namespace ql::platform::windows {
namespace {

// A linear scan over the names found so far.
bool has_name(const std::vector<AdapterEntry>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const AdapterEntry& a) { return a.name == name; });
}

}  // namespace

bool is_numbered_subkey(std::string_view name) {
  // "0001" passes; "Properties" and the empty name do not.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<AdapterEntry> registry_adapters(RegistryRoot root, std::string_view class_key) {
  std::vector<AdapterEntry> adapters;
  auto key = RegistryKey::open(root, class_key);
  // A class key that cannot be opened gives an empty list, which sends list_display_adapters to
  // the command.
  if (!key) return adapters;
  for (const auto& name : key->subkey_names()) {
    if (!is_numbered_subkey(name)) continue;
    auto sub = RegistryKey::open(*key, name);
    if (!sub) continue;
    auto description = sub->read_string("DriverDesc");
    // Subkeys without DriverDesc are skipped, and a second card with the same description is not
    // listed again.
    if (!description || has_name(adapters, *description)) continue;
    adapters.push_back({std::move(*description), sub->read_qword("HardwareInformation.qwMemorySize").value_or(0)});
  }
  return adapters;
}

std::vector<AdapterEntry> adapters_from_command_output(std::string_view output) {
  // The output is made valid UTF-8 first, so stray bytes become replacement characters instead of
  // failing.
  const std::string text = utf8_lossy(output);
  std::vector<AdapterEntry> adapters;
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = ascii::trim_space(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Example: "A\n\nB\nA" gives A and B.
    if (!line.empty() && !has_name(adapters, line)) adapters.push_back({std::string(line), 0});
  }
  return adapters;
}

std::filesystem::path powershell_path(const std::filesystem::path& system_folder) {
  return system_folder / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
}

std::vector<AdapterEntry> command_adapters(const std::filesystem::path& program, std::chrono::milliseconds limit) {
  StartRequest request;
  request.program = program;
  request.arguments = {L"-NoProfile", L"-NonInteractive", L"-Command",
                       L"Get-CimInstance Win32_VideoController | ForEach-Object { $_.Name }"};
  request.working_folder = system_folder();
  auto output = run_captured(request, limit);
  if (!output) return {};
  // A command cut at its limit keeps the names it finished; its last, unended line may be cut too.
  std::string_view text(output->out);
  // Example: "GPU1\nGPU" becomes "GPU1\n"; text with no line break becomes empty.
  if (output->timed_out) text = text.substr(0, text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1);
  return adapters_from_command_output(text);
}

std::vector<AdapterEntry> list_display_adapters(std::chrono::milliseconds command_limit) {
  auto adapters = registry_adapters(RegistryRoot::LocalMachine, kDisplayAdapterClassKey);
  if (!adapters.empty()) return adapters;
  return command_adapters(powershell_path(system_folder()), command_limit);
}

}  // namespace ql::platform::windows

namespace ql::platform {
namespace {

// The longest the adapter-name command may run (it starts a PowerShell, which can take seconds).
constexpr std::chrono::milliseconds kAdapterCommandLimit{15'000};

class WindowsGpuAdapters final : public GpuAdapters {
 public:
  std::vector<GpuAdapter> list() override {
    std::vector<GpuAdapter> out;
    for (auto& a : windows::list_display_adapters(kAdapterCommandLimit)) out.push_back({std::move(a.name), a.memory});
    return out;
  }
};

}  // namespace

std::shared_ptr<GpuAdapters> make_gpu_adapters() { return std::make_shared<WindowsGpuAdapters>(); }

}  // namespace ql::platform
