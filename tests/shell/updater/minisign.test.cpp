// The minisign verifier, as one table: each row makes a package and its signature with Debian's
// minisign, maybe spoils one of them, and expects the verdict.
#include "shell/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "signing.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::shell::updater {
namespace {

using test::base64;

// Decodes a base64 file text, changes it, and encodes it again.
std::string rewrite(const std::string& base64_text, const std::function<void(std::string&)>& change) {
  std::string text = *decode_base64(base64_text);
  change(text);
  return base64(text);
}

// Replaces the n-th line (0-based) of a file text.
void replace_line(std::string& text, int n, const std::string& line) {
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
  text.replace(start, text.find('\n', start) - start, line);
}

struct Signed {
  std::string pubkey;
  std::string package;
  std::string signature;
};

struct VerifierCase {
  const char* name;
  bool legacy;
  const char* trusted_comment;
  std::function<void(Signed&)> spoil;  // null: left as signed
  const char* refusal;                 // null: verifies
};

void PrintTo(const VerifierCase& c, std::ostream* os) { *os << c.name; }

// The suite's folder and key pairs, made once for all rows.
test::TempDir* dir_ = nullptr;
test::KeyPair* key_ = nullptr;
test::KeyPair* other_ = nullptr;

class VerifierTest : public ::testing::TestWithParam<VerifierCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    key_ = new test::KeyPair(test::make_key_pair(dir_->path(), "launcher"));
    other_ = new test::KeyPair(test::make_key_pair(dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    delete dir_;
  }
};

const VerifierCase kCases[] = {
    {"GoodLegacy", true, "version:0.7.2", nullptr, nullptr},
    {"GoodPrehashed", false, "timestamp:1700000000\tfile:launcher\tversion:0.7.2", nullptr, nullptr},
    {"VersionWithLeadingV", false, "version:v0.7.2", nullptr, nullptr},
    {"FlippedPackageByte", false, "version:0.7.2", [](Signed& s) { s.package[100] ^= 0x01; },
     "the package's signature does not verify"},
    {"FlippedPackageByteLegacy", true, "version:0.7.2", [](Signed& s) { s.package[0] ^= 0x80; },
     "the package's signature does not verify"},
    {"AnotherKey", false, "version:0.7.2", [](Signed& s) { s.pubkey = other_->pubkey; }, "signed with another key"},
    {"TamperedTrustedComment", false, "version:0.7.1",
     [](Signed& s) {
       s.signature = rewrite(s.signature, [](std::string& t) { replace_line(t, 2, "trusted comment: version:0.7.2"); });
     },
     "the signature's trusted comment does not verify"},
    {"MissingVersion", false, "timestamp:1700000000\tfile:launcher", nullptr,
     "the signature's trusted comment does not name version 0.7.2"},
    {"OlderVersionSigned", false, "version:0.7.1", nullptr,
     "the signature's trusted comment does not name version 0.7.2"},
    {"VersionOnlyAsPrefix", false, "version:0.7.2.1", nullptr,
     "the signature's trusted comment does not name version 0.7.2"},
    {"BadBase64", false, "version:0.7.2", [](Signed& s) { s.signature.insert(10, "!"); },
     "the signature is not valid base64"},
    {"BadBase64Key", false, "version:0.7.2", [](Signed& s) { s.pubkey.pop_back(); },
     "the public key is not valid base64"},
    {"ThreeLines", false, "version:0.7.2",
     [](Signed& s) {
       s.signature = rewrite(s.signature, [](std::string& t) { t.erase(t.rfind('\n', t.size() - 2) + 1); });
     },
     "four lines, not 3"},
    {"UnknownAlgorithm", false, "version:0.7.2",
     [](Signed& s) {
       s.signature = rewrite(s.signature, [](std::string& t) {
         const auto start = t.find('\n') + 1;
         const auto end = t.find('\n', start);
         std::string raw = *decode_base64(t.substr(start, end - start));
         raw[1] = 'x';
         t.replace(start, end - start, base64(raw));
       });
     },
     "unknown algorithm"},
    {"ShortSignatureLine", false, "version:0.7.2",
     [](Signed& s) { s.signature = rewrite(s.signature, [](std::string& t) { replace_line(t, 1, "RUQAAAAA"); }); },
     "the signature line has the wrong length"},
};

TEST_P(VerifierTest, Verdict) {
  const VerifierCase& c = GetParam();
  std::string bytes(4096, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
  const auto file = dir_->path() / (std::string(c.name) + ".bin");
  test::write_bytes(file, bytes);
  Signed s{key_->pubkey, bytes, test::sign_file(*key_, file, c.trusted_comment, c.legacy)};
  if (c.spoil) c.spoil(s);
  test::write_bytes(file, s.package);

  auto fd = open_fd(file, {Access::Read});
  ASSERT_TRUE(fd);
  auto verdict = verify_package(s.pubkey, s.signature, *fd, "0.7.2", 1 << 20);
  if (c.refusal == nullptr) {
    EXPECT_TRUE(verdict) << verdict.error();
  } else {
    ASSERT_FALSE(verdict);
    EXPECT_NE(verdict.error().find(c.refusal), std::string::npos) << verdict.error();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifierTest, ::testing::ValuesIn(kCases), ql::test::case_name);

TEST(Base64, RefusesWhatHasNoSingleDecoding) {
  struct Row {
    const char* text;
    std::optional<std::string> decoded;
  };
  for (const Row& row : {Row{"", ""}, Row{"TWE=", "Ma"}, Row{"TWFu", "Man"}, Row{"TQ==", "M"}, Row{"TWE", std::nullopt},
                         Row{"TW=u", std::nullopt}, Row{"TR==", std::nullopt}, Row{"TWF u", std::nullopt},
                         Row{"TQ==TWFu", std::nullopt}}) {
    EXPECT_EQ(decode_base64(row.text), row.decoded) << row.text;
  }
}

TEST(PackageSize, LongerThanTheLimitIsRefused) {
  test::TempDir dir;
  const auto key = test::make_key_pair(dir.path(), "k");
  const auto file = dir / "package.bin";
  test::write_bytes(file, std::string(3000, 'x'));
  const auto signature = test::sign_file(key, file, "version:0.7.2");
  auto fd = open_fd(file, {Access::Read});
  ASSERT_TRUE(fd);
  EXPECT_TRUE(verify_package(key.pubkey, signature, *fd, "0.7.2", 3000));
  auto refused = verify_package(key.pubkey, signature, *fd, "0.7.2", 2999);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the package is too large");
}

}  // namespace
}  // namespace ql::shell::updater
