#pragma once
// The name gtest gives a row of a case table: the row's own `name`.
#include <string>

namespace ql::test {

struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return std::string(info.param.name);
  }
};

inline constexpr CaseName case_name{};

}  // namespace ql::test
