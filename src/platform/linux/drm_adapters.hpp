#pragma once
// Display adapters on Linux: the DRM cards under <root>/sys/class/drm (cardN only), named from the
// PCI id database (<root>/usr/share/hwdata/pci.ids, else <root>/usr/share/misc/pci.ids) by vendor and
// device, with the memory the driver reports in mem_info_vram_total, else 0.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gpu_adapters.hpp"

namespace ql::platform {

// "Vendor Device" from the database's text; an id the database lacks is shown as hex
// ("NVIDIA Corporation device 1b80", "PCI device 1234:5678").
std::string pci_device_name(std::string_view pci_ids, std::uint16_t vendor, std::uint16_t device);

std::shared_ptr<GpuAdapters> make_drm_gpu_adapters(std::filesystem::path root = "/");

}  // namespace ql::platform
