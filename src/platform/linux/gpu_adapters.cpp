/*
 * Lists the machine's graphics adapters by walking the DRM cards under a root folder, reading each
 * card's PCI vendor and device ids from sysfs and naming them from a pci.ids database. list()
 * sorts the cards by number and skips any without readable hex ids. It loads the database only
 * once a usable card turns up, and keeps the first adapter of each name. pci_device_name scans the
 * database text line by line, and the root is a parameter so a crafted tree can be read instead of
 * the real one.
 */
#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/ascii.hpp"
#include "lib/file_io.hpp"
#include "platform/linux/drm_adapters.hpp"

namespace ql::platform {
namespace {

// 32 << 20 bytes is 32 MiB, a cap far above the database's size, so a grown file still loads while
// anything huge is refused.
constexpr std::uintmax_t kIdsLimit = 32u << 20;  // the database is about 1.5 MiB
// The size sysfs attribute files report, so read_small accepts them and refuses anything that
// claims more.
constexpr std::uintmax_t kSysfsLimit = 4096;

// A regular file's whole content when its reported size is within `limit`; nothing when the path
// is no regular file, its size cannot be read, it is too large, or the read yields nothing.
std::optional<std::string> read_small(const std::filesystem::path& path, std::uintmax_t limit) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, error);
  // sysfs files report 4096 whatever they hold; anything larger is not what we look for.
  if (error || size > limit) return std::nullopt;
  auto bytes = read_file_if_exists(path);
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

// Parses the trimmed text as one whole number in `base`, with an optional 0x or 0X prefix in base
// 16: "0x1a" gives 26, while empty text, a value too big for T or any trailing character gives
// nothing.
template <class T>
std::optional<T> parse_number(std::string_view text, int base) {
  text = ascii::trim(text);
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  T value{};
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Lowercase hex padded with zeros to four digits: 0x2a gives "002a"; a 16-bit value needs at most
// four digits, so the buffer always fits.
std::string hex4(std::uint16_t id) {
  char out[8];
  auto [ptr, ec] = std::to_chars(out, out + sizeof out, id, 16);
  std::string text(out, ptr);
  return std::string(4 - std::min<std::size_t>(4, text.size()), '0') + text;
}

// "NNNN  Name" at the start of `line`.
std::optional<std::pair<std::uint16_t, std::string_view>> id_line(std::string_view line) {
  // At least one name character must follow the four digits and two blanks, so a line shorter than
  // 7 is no entry; "1234  Foo" gives 0x1234 and "Foo".
  if (line.size() < 7 || line.substr(4, 2) != "  ") return std::nullopt;
  auto id = parse_number<std::uint16_t>(line.substr(0, 4), 16);
  if (!id) return std::nullopt;
  return std::pair{*id, ascii::trim(line.substr(6))};
}

// Only "card" followed by decimal digits counts: "card0" gives 0, while bare "card" or
// "card0-HDMI-A-1" give nothing.
std::optional<unsigned> card_number(std::string_view name) {
  if (!name.starts_with("card") || name.size() == 4) return std::nullopt;
  return parse_number<unsigned>(name.substr(4), 10);
}

class DrmGpuAdapters final : public GpuAdapters {
 public:
  explicit DrmGpuAdapters(std::filesystem::path root) : root_(std::move(root)) {}

  std::vector<GpuAdapter> list() override {
    std::vector<std::pair<unsigned, std::filesystem::path>> cards;
    std::error_code error;
    // A missing or unreadable drm folder leaves `error` set, so the loop never runs and the list
    // comes back empty.
    std::filesystem::directory_iterator it(root_ / "sys/class/drm", error);
    for (const auto end = std::filesystem::directory_iterator(); !error && it != end; it.increment(error)) {
      if (auto number = card_number(it->path().filename().native())) cards.emplace_back(*number, it->path());
    }
    // Pairs sort by card number first, so card2 comes before card10, which sorting by name would
    // not do.
    std::sort(cards.begin(), cards.end());

    std::optional<std::string> ids;
    std::vector<GpuAdapter> adapters;
    for (const auto& [number, card] : cards) {
      const auto vendor_text = read_small(card / "device/vendor", kSysfsLimit);
      const auto device_text = read_small(card / "device/device", kSysfsLimit);
      if (!vendor_text || !device_text) continue;  // not a PCI device
      const auto vendor = parse_number<std::uint16_t>(*vendor_text, 16);
      const auto device = parse_number<std::uint16_t>(*device_text, 16);
      if (!vendor || !device) continue;
      // Read at most once per call; when no candidate file is found it stays empty and the names
      // fall back to hex ids.
      if (!ids) ids = load_ids();
      GpuAdapter adapter{pci_device_name(*ids, *vendor, *device), 0};
      if (auto vram = read_small(card / "device/mem_info_vram_total", kSysfsLimit))
        adapter.memory = parse_number<std::uint64_t>(*vram, 10).value_or(0);
      // Two cards of the same model give one entry, and the one first in card order keeps its
      // memory value.
      const bool seen = std::any_of(adapters.begin(), adapters.end(),
                                    [&](const GpuAdapter& known) { return known.name == adapter.name; });
      if (!seen) adapters.push_back(std::move(adapter));
    }
    return adapters;
  }

 private:
  // The first candidate readable within kIdsLimit wins; an empty string when neither is.
  std::string load_ids() const {
    for (const char* candidate : {"usr/share/hwdata/pci.ids", "usr/share/misc/pci.ids"})
      if (auto text = read_small(root_ / candidate, kIdsLimit)) return std::move(*text);
    return {};
  }

  std::filesystem::path root_;
};

}  // namespace

// Relies on the pci.ids layout: vendors at column 0, their devices indented by one tab, subsystems
// by two, the device classes after all vendors; an unknown vendor gives "PCI device 1234:abcd", a
// known vendor with an unknown device "<vendor> device abcd".
std::string pci_device_name(std::string_view pci_ids, std::uint16_t vendor, std::uint16_t device) {
  std::optional<std::string_view> vendor_name;
  std::optional<std::string_view> device_name;
  std::size_t pos = 0;
  while (pos < pci_ids.size()) {
    auto end = pci_ids.find('\n', pos);
    if (end == std::string_view::npos) end = pci_ids.size();
    std::string_view line = pci_ids.substr(pos, end - pos);
    // After the last line pos lands past the end, which stops the loop.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() != '\t') {
      if (vendor_name) break;             // past our vendor's devices
      if (line.starts_with("C ")) break;  // the device classes follow the vendors
      if (auto entry = id_line(line); entry && entry->first == vendor) vendor_name = entry->second;
      continue;
    }
    // Devices of other vendors and every subsystem line are skipped.
    if (!vendor_name || line.starts_with("\t\t")) continue;
    if (auto entry = id_line(line.substr(1)); entry && entry->first == device) {
      device_name = entry->second;
      break;
    }
  }
  if (!vendor_name) return "PCI device " + hex4(vendor) + ":" + hex4(device);
  if (!device_name) return std::string(*vendor_name) + " device " + hex4(device);
  return std::string(*vendor_name) + " " + std::string(*device_name);
}

std::shared_ptr<GpuAdapters> make_drm_gpu_adapters(std::filesystem::path root) {
  return std::make_shared<DrmGpuAdapters>(std::move(root));
}

std::shared_ptr<GpuAdapters> make_gpu_adapters() { return make_drm_gpu_adapters(); }

}  // namespace ql::platform
