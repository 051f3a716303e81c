/*
 * Checks the DRM GPU adapter listing against a sysfs tree and a PCI id database written under a
 * temporary root. Each card gets vendor and device files and, optionally, a VRAM total. Only plain
 * cardN entries with a PCI device are listed, sorted by number, named from the database and with
 * repeated names merged. pci_device_name is then checked directly against the same database text.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/linux/drm_adapters.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::platform {
namespace {

// Vendor lines start at column 0, device lines with one tab and subsystem lines with two tabs; the
// C section lists device classes, not vendors.
constexpr const char* kIds =
    "# test database\n"
    "8086  Intel Corporation\n"
    "\t46a6  Alder Lake-P GT2 [Iris Xe Graphics]\n"
    "\t\t1028 0b19  Subsystem line, never a device\n"
    "10de  NVIDIA Corporation\n"
    "\t2204  GA102 [GeForce RTX 3090]\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Writes ids as sysfs shows them, with a 0x prefix and a trailing newline; the VRAM file is
// written only when a value is given.
void card(const std::filesystem::path& root, const std::string& name, const std::string& vendor,
          const std::string& device, std::optional<std::string> vram = std::nullopt) {
  const auto folder = root / "sys/class/drm" / name / "device";
  write(folder / "vendor", vendor + "\n");
  write(folder / "device", device + "\n");
  if (vram) write(folder / "mem_info_vram_total", *vram + "\n");
}

TEST(DrmGpuAdapters, ListsCardsInNumberOrderNamedFromTheIdDatabase) {
  test::TempDir root;
  write(root / "usr/share/hwdata/pci.ids", kIds);
  card(root.path(), "card10", "0x1002", "0x73bf", "17163091968");
  card(root.path(), "card2", "0x10de", "0x2204");
  card(root.path(), "card0", "0x8086", "0x46a6");
  card(root.path(), "card3", "0x10de", "0x2204");                     // the same name again: listed once
  card(root.path(), "card4", "0x1234", "0x5678");                     // unknown vendor
  card(root.path(), "card0-HDMI-A-1", "0x10de", "0x1");               // a connector, not a card
  card(root.path(), "renderD128", "0x10de", "0x2");                   // a render node
  std::filesystem::create_directories(root / "sys/class/drm/card7");  // no PCI device

  // The order follows card numbers 0, 2, 4, 10 as numbers, not as text, where card10 would sort
  // before card2. Only the card with a VRAM file has a non-zero size.
  const std::vector<GpuAdapter> expected{
      {"Intel Corporation Alder Lake-P GT2 [Iris Xe Graphics]", 0},
      {"NVIDIA Corporation GA102 [GeForce RTX 3090]", 0},
      {"PCI device 1234:5678", 0},
      {"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]", 17163091968ull},
  };
  EXPECT_EQ(make_drm_gpu_adapters(root.path())->list(), expected);
}

TEST(DrmGpuAdapters, NoDrmFolderOrDatabaseGivesWhatCanBeRead) {
  test::TempDir root;
  EXPECT_TRUE(make_drm_gpu_adapters(root.path())->list().empty());
  // Without a database the name falls back to the hex ids, and an unparsable VRAM value gives 0
  // rather than dropping the card.
  card(root.path(), "card0", "0x10de", "0x2204", "not a number");
  const std::vector<GpuAdapter> expected{{"PCI device 10de:2204", 0}};
  EXPECT_EQ(make_drm_gpu_adapters(root.path())->list(), expected);
}

TEST(PciDeviceName, AnUnknownDeviceOfAKnownVendorKeepsTheVendor) {
  // A known vendor with an unknown device keeps the vendor name plus the hex device id; an unknown
  // vendor gives both ids.
  EXPECT_EQ(pci_device_name(kIds, 0x10de, 0x1b80), "NVIDIA Corporation device 1b80");
  // The subsystem line under Intel is not a device of Intel.
  EXPECT_EQ(pci_device_name(kIds, 0x8086, 0x1028), "Intel Corporation device 1028");
  EXPECT_EQ(pci_device_name(kIds, 0x0003, 0x0000), "PCI device 0003:0000");
}

}  // namespace
}  // namespace ql::platform
