#pragma once
// The update check: asks the content API whether a newer game exists for one environment.
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"
#include "lib/json_reader.hpp"

namespace ql {

// The API's answer; every member optional (null counts as absent).
struct RawUpdate {
  std::optional<std::string> version;
  std::optional<std::string> update_type;
  std::optional<std::string> url;
  std::optional<double> size_mb;
  std::optional<std::string> sha256;
  std::optional<bool> is_different;
  std::optional<bool> up_to_date;
  std::optional<bool> has_notes;
};

struct UpdateCheck {
  std::string version;
  std::string update_type;
  std::string url;
  double size_mb = 0;
  std::optional<std::string> sha256;
  bool is_different = false;
  bool up_to_date = false;
  bool has_notes = false;

  friend bool operator==(const UpdateCheck&, const UpdateCheck&) = default;
};

// An object of the eight members (unknown keys skipped, a repeated key or a wrong type refused) or an
// array of exactly eight values in declared order.
json_reader::Read<RawUpdate> read_raw_update(std::string_view text);

// Up to date, an update, or server "Unexpected update response".
Result<UpdateCheck> update_check_from_raw(RawUpdate raw, std::string client_version);

// The eight members in declared order.
PageValue update_check_json(const UpdateCheck& check);

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, blank as "+", the rest %XX.
std::string form_encode(std::string_view value);

// "/games/update?type=<release|beta>&client_version=<version>"; invalid_env for another environment.
Result<std::string> update_path(std::string_view env, std::string_view version);

Result<PageValue> check_update_env(AppHandle& app, const std::string& env, const std::string& version);

}  // namespace ql
