#pragma once
// A certificate added to the roots of the Windows certificate store for as long as the object lives.
// Under Wine the store is the test prefix's registry, and each suite runs in a fresh copy of the
// prefix (scripts/wine-test), so no root reaches another suite even when a test dies before removing it.
#include <string>

namespace ql::test {

class HeldRoot {
 public:
  // The DER-encoded certificate; throws when the store refuses it.
  explicit HeldRoot(const std::string& der);
  ~HeldRoot();
  HeldRoot(const HeldRoot&) = delete;
  HeldRoot& operator=(const HeldRoot&) = delete;

 private:
  std::string der_;
};

}  // namespace ql::test
