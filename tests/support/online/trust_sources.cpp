#include "tests/support/online/trust_sources.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/online/listed_roots.hpp"
#include "tests/support/temp_dir.hpp"

#ifdef _WIN32
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>

#include "lib/ascii.hpp"
#include "lib/env.hpp"
#include "tests/support/windows/root_store.hpp"
#endif

namespace ql::test {
namespace {

namespace fs = std::filesystem;

// What the fixture made, from the environment's set-up to its end.
struct Sources {
  TempDir dir;
  std::map<TrustSource, std::unique_ptr<TestCa>> authorities;
  fs::path named_file;
#ifdef _WIN32
  std::unique_ptr<HeldRoot> store_root;
  fs::path previous_folder;
  std::vector<fs::path> made;  // the outermost folder or file of each plant, removed at the end
#endif
};
Sources* sources = nullptr;

const TestCa& authority(TrustSource source) {
  if (sources == nullptr) throw std::logic_error("the trust sources are set up before the first test");
  const auto it = sources->authorities.find(source);
  if (it == sources->authorities.end()) throw std::logic_error("no authority for this source in this run");
  return *it->second;
}

#ifdef _WIN32
bool variables_run() { return process_env().get("QL_TEST_TRUST_VARIABLES") == "1"; }

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A configuration that trusts the authorities of `bundle`: read, it lets every refused case through,
// so that it can hide no other source's fault.
std::string trusting_configuration(const fs::path& bundle) {
  return "openssl_conf = openssl_init\n[openssl_init]\nssl_conf = ssl_module\n[ssl_module]\n"
         "system_default = tls_defaults\n[tls_defaults]\nVerifyCAFile = " +
         bundle.generic_string() + "\n";
}

// The system's drive: under Wine the prefix's own (C:), never the one that holds the real file system.
std::string system_drive() { return ascii::lower(process_env().get("SystemDrive").value_or("")); }

// Writes `text` at `where` as OpenSSL or curl would open it: a path without a drive names a folder of
// the current drive. Any drive but the system's is refused, as is a file already there.
void plant(const fs::path& where, const std::string& text) {
  const fs::path at = fs::absolute(where);
  if (system_drive().empty() || ascii::lower(at.root_name().string()) != system_drive())
    throw std::runtime_error("refusing to plant outside the system drive: " + at.string());
  if (fs::exists(at)) throw std::runtime_error("refusing to replace " + at.string());
  fs::path outermost = at;
  for (fs::path up = at.parent_path(); !fs::exists(up); up = up.parent_path()) outermost = up;
  sources->made.push_back(outermost);
  fs::create_directories(at.parent_path());
  write_text(at, text);
}

// Through the C run time, which OpenSSL reads them from (and which passes them on to the system's).
void set_variable(const char* name, const std::string& value) {
  if (_putenv_s(name, value.c_str()) != 0) throw std::runtime_error(std::string("cannot set ") + name);
}

// Where curl and OpenSSL look on the Linux machines that build them.
constexpr const char* kDriveBundles[] = {
    "\\etc\\ssl\\certs\\ca-certificates.crt",
    "\\etc\\pki\\tls\\certs\\ca-bundle.crt",
    "\\usr\\share\\ssl\\certs\\ca-bundle.crt",
    "\\usr\\local\\share\\certs\\ca-root-nss.crt",
    "\\etc\\ssl\\cert.pem",
};

// OpenSSL reads its configuration once, at its first use: the variables and the configurations come
// before any authority is made. The configurations trust `bundle`.
void place_configurations(const fs::path& dir, const fs::path& bundle) {
  if (variables_run()) {
    write_text(dir / "openssl.cnf", trusting_configuration(bundle));
    set_variable("OPENSSL_CONF", (dir / "openssl.cnf").string());
    set_variable("SSL_CERT_FILE", (dir / "cert-file.pem").string());
    set_variable("SSL_CERT_DIR", (dir / "cert-dir").string());
    fs::create_directory(dir / "cert-dir");
  } else {
    for (const char* name : {"OPENSSL_CONF", "SSL_CERT_FILE", "SSL_CERT_DIR"}) set_variable(name, "");
    // The drive's root is the current folder's.
    sources->previous_folder = fs::current_path();
    fs::current_path(dir);
    plant(fs::path(X509_get_default_cert_area()) / "openssl.cnf", trusting_configuration(bundle));
  }
}

void place(TrustSource source, const TestCa& ca, const fs::path& dir) {
  switch (source) {
    case TrustSource::SystemStore:
      sources->store_root = std::make_unique<HeldRoot>(ca.der());
      break;
    case TrustSource::CertFileVariable:
      ca.write_pem(dir / "cert-file.pem");
      break;
    case TrustSource::CertDirVariable:
      ca.write_pem(dir / "cert-dir" / ca.hashed_name());
      break;
    case TrustSource::DefaultCertFile:
      plant(X509_get_default_cert_file(), ca.pem());
      break;
    case TrustSource::DefaultCertDir:
      plant(fs::path(X509_get_default_cert_dir()) / ca.hashed_name(), ca.pem());
      break;
    case TrustSource::DriveBundles:
      for (const char* bundle : kDriveBundles) plant(bundle, ca.pem());
      break;
    case TrustSource::DriveFolder:
      plant(fs::path("\\etc\\ssl\\certs") / ca.hashed_name(), ca.pem());
      break;
    default:  // nobody's, the named file's, or held in the configurations' bundle
      break;
  }
}
#endif

class TrustEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    sources = new Sources;
    const fs::path& dir = sources->dir.path();
#ifdef _WIN32
    const fs::path bundle_file = dir / "configuration-bundle.pem";
    place_configurations(dir, bundle_file);
    std::string bundle;  // every authority but the one nobody holds
#endif
    for (const TrustCase& c : trust_cases()) {
      // The store's authority, the handle's.
      if (c.source == TrustSource::StoreBesideNamedFile || c.source == TrustSource::HandleRootsBesideNamedFile)
        continue;
      auto ca = std::make_unique<TestCa>(std::string("Trust source ") + c.name);
#ifdef _WIN32
      if (c.source != TrustSource::Nobody) bundle += ca->pem();
      place(c.source, *ca, dir);
#endif
      sources->authorities.emplace(c.source, std::move(ca));
    }
    sources->named_file = dir / "named-ca.pem";
    authority(TrustSource::NamedFile).write_pem(sources->named_file);
#ifdef _WIN32
    write_text(bundle_file, bundle);
#endif
  }

  void TearDown() override {
#ifdef _WIN32
    std::error_code ignored;
    if (!sources->previous_folder.empty()) fs::current_path(sources->previous_folder, ignored);
    for (auto it = sources->made.rbegin(); it != sources->made.rend(); ++it) fs::remove_all(*it, ignored);
#endif
    delete sources;
    sources = nullptr;
  }
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TrustEnvironment);

}  // namespace

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

std::vector<TrustCase> trust_cases() {
  std::vector<TrustCase> cases = {
      {"an_authority_nobody_holds", TrustSource::Nobody, false},
      {"the_named_ca_file", TrustSource::NamedFile, true},
      {"a_root_the_handles_trust_gives", TrustSource::HandleRoots, true},
      {"a_handle_root_beside_a_named_ca_file", TrustSource::HandleRootsBesideNamedFile, false},
  };
#ifdef _WIN32
  cases.push_back({"a_root_of_the_system_store", TrustSource::SystemStore, true});
  if (variables_run()) {
    cases.push_back({"ssl_cert_file", TrustSource::CertFileVariable, false});
    cases.push_back({"ssl_cert_dir", TrustSource::CertDirVariable, false});
    cases.push_back({"openssl_conf", TrustSource::ConfigVariable, false});
  } else {
    cases.push_back({"a_store_root_beside_a_named_ca_file", TrustSource::StoreBesideNamedFile, false});
    cases.push_back({"openssl_default_cert_file", TrustSource::DefaultCertFile, false});
    cases.push_back({"openssl_default_cert_dir", TrustSource::DefaultCertDir, false});
    cases.push_back({"openssl_default_config", TrustSource::DefaultConfig, false});
    cases.push_back({"bundles_at_the_drive_root", TrustSource::DriveBundles, false});
    cases.push_back({"hashed_folder_at_the_drive_root", TrustSource::DriveFolder, false});
  }
#endif
  return cases;
}

const TestCa& server_authority(const TrustCase& c) {
  switch (c.source) {
    case TrustSource::StoreBesideNamedFile:
      return authority(TrustSource::SystemStore);
    case TrustSource::HandleRootsBesideNamedFile:
      return authority(TrustSource::HandleRoots);
    default:
      return authority(c.source);
  }
}

std::optional<std::filesystem::path> named_ca_file(const TrustCase& c) {
  if (c.source != TrustSource::NamedFile && c.source != TrustSource::StoreBesideNamedFile &&
      c.source != TrustSource::HandleRootsBesideNamedFile)
    return std::nullopt;
  return sources->named_file;
}

std::shared_ptr<platform::TlsTrust> handle_trust(const TrustCase& c) {
  if (c.source != TrustSource::HandleRoots && c.source != TrustSource::HandleRootsBesideNamedFile)
    return platform::make_tls_trust();
  return std::make_shared<ListedRoots>(std::vector<std::string>{authority(TrustSource::HandleRoots).pem()});
}

}  // namespace ql::test
