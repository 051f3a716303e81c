/*
 * Asks the content API whether a newer game exists for one environment and returns the answer as a
 * page value. check_update_env runs the steps in order: update_path checks the environment and
 * form-encodes the version, the request is sent and its status and body checked, read_raw_update
 * parses the JSON into RawUpdate, update_check_from_raw decides between up to date, an update and
 * an error, and update_check_json writes the result. No state is kept between calls.
 */
#include "commands/utils/extract_zip/update/update.hpp"

#include "commands/utils/api/api_request.hpp"
#include "commands/utils/api/api_response.hpp"
#include "commands/utils/api/json_body.hpp"
#include "lib/ascii.hpp"
#include "lib/install_base.hpp"
#include "lib/try.hpp"

namespace ql {
namespace {

namespace jr = json_reader;

// Null is read as absent; any other value must read as a bool or the whole record fails.
jr::Read<std::optional<bool>> read_optional_bool(const jr::Value& value) {
  if (value.is_null()) return std::optional<bool>();
  return std::optional<bool>(QL_TRY(jr::read_bool(value)));
}

// Null is absent; anything that is not a numeric scalar is refused with an "f64" type error rather
// than converted.
jr::Read<std::optional<double>> read_optional_f64(const jr::Value& value) {
  if (value.is_null()) return std::optional<double>();
  if (value.type != jr::Value::Type::Scalar || !value.scalar.is_number())
    return std::unexpected(jr::invalid_type(value, "f64"));
  return std::optional<double>(value.scalar.get<double>());
}

AppError unexpected_response() { return app_error(ErrorKind::Server, "Unexpected update response"); }

}  // namespace

jr::Read<RawUpdate> read_raw_update(std::string_view text) {
  const auto value = QL_TRY(jr::parse(text));
  // Objects pass through to read_record; an array is checked for length first, so seven items give
  // "invalid length 7, expected struct RawUpdate with 8 elements".
  if (value.type == jr::Value::Type::Array && value.items.size() != 8) {
    return std::unexpected("invalid length " + std::to_string(value.items.size()) +
                           ", expected struct RawUpdate with 8 elements");
  }
  RawUpdate raw;
  // The order of these fields is the positional order used when the answer is an array.
  const jr::Field fields[] = {
      {"version", jr::store_into(raw.version, jr::read_optional_string)},
      {"update_type", jr::store_into(raw.update_type, jr::read_optional_string)},
      {"url", jr::store_into(raw.url, jr::read_optional_string)},
      {"size_mb", jr::store_into(raw.size_mb, read_optional_f64)},
      {"sha256", jr::store_into(raw.sha256, jr::read_optional_string)},
      {"is_different", jr::store_into(raw.is_different, read_optional_bool)},
      {"up_to_date", jr::store_into(raw.up_to_date, read_optional_bool)},
      {"has_notes", jr::store_into(raw.has_notes, read_optional_bool)},
  };
  QL_TRY(jr::read_record(value, fields, "struct RawUpdate"));
  return raw;
}

Result<UpdateCheck> update_check_from_raw(RawUpdate raw, std::string client_version) {
  const bool usable_url = raw.url && !raw.url->empty();
  const auto up_to_date = [&](std::string version) {
    UpdateCheck check;
    check.version = std::move(version);
    check.up_to_date = true;
    check.has_notes = raw.has_notes.value_or(false);
    return check;
  };
  // The up_to_date flag wins over everything, even a url; without a version the client's own
  // version is echoed back.
  if (raw.up_to_date.value_or(false))
    return up_to_date(raw.version ? std::move(*raw.version) : std::move(client_version));
  // A non-empty url or is_different true both mean an update, which then needs a version and a
  // non-empty url; for example is_different true with url "" is refused.
  if (usable_url || raw.is_different.value_or(false)) {
    if (!raw.version || !usable_url) return std::unexpected(unexpected_response());
    UpdateCheck check;
    check.version = std::move(*raw.version);
    check.update_type = raw.update_type ? std::move(*raw.update_type) : "full";
    check.url = std::move(*raw.url);
    check.size_mb = raw.size_mb.value_or(0.0);
    // An empty digest is kept as none, so the output shows null instead of "".
    if (raw.sha256 && !raw.sha256->empty()) check.sha256 = std::move(*raw.sha256);
    // When only the url signals the update, is_different defaults to true.
    check.is_different = raw.is_different.value_or(true);
    check.up_to_date = false;
    check.has_notes = raw.has_notes.value_or(false);
    return check;
  }
  // With no flag and no usable url, a bare version counts as up to date; an answer with none of
  // these is refused.
  if (raw.version) return up_to_date(std::move(*raw.version));
  return std::unexpected(unexpected_response());
}

PageValue update_check_json(const UpdateCheck& check) {
  PageValue out = PageValue::object();
  out["version"] = check.version;
  out["update_type"] = check.update_type;
  out["url"] = check.url;
  out["size_mb"] = check.size_mb;
  out["sha256"] = check.sha256 ? PageValue(*check.sha256) : PageValue(nullptr);
  out["is_different"] = check.is_different;
  out["up_to_date"] = check.up_to_date;
  out["has_notes"] = check.has_notes;
  return out;
}

// The byte is taken as unsigned so values above 0x7F give two hex digits: "1.2 beta/x" becomes
// "1.2+beta%2Fx".
std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (ascii::is_alnum(c) || b == '*' || b == '-' || b == '.' || b == '_') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble first, then low: '/' is 0x2F, giving "%2F".
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

Result<std::string> update_path(std::string_view env, std::string_view version) {
  if (!is_environment_name(env))
    return std::unexpected(app_error(ErrorKind::InvalidEnv, std::string(kUnknownEnvironment)));
  std::string path = "/games/update?type=";
  path += server_channel(env);
  path += "&client_version=";
  path += form_encode(version);
  return path;
}

Result<PageValue> check_update_env(AppHandle& app, const std::string& env, const std::string& version) {
  const auto path = QL_TRY(update_path(env, version));
  auto response = QL_TRY(send_api_request(api_request(app, path)));
  auto checked = QL_TRY(check_api_response(std::move(response)));
  // A failed body read is reported as itself before any attempt to decode the body.
  if (auto error = body_read_error(checked)) return std::unexpected(std::move(*error));
  auto raw = read_raw_update(checked.body);
  if (!raw) return std::unexpected(body_decode_error(checked, raw.error()));
  // The client's version is passed so an up-to-date answer without a version still names one.
  const auto check = QL_TRY(update_check_from_raw(std::move(*raw), version));
  return update_check_json(check);
}

}  // namespace ql
