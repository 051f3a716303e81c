#include "commands/utils/controls/tables.hpp"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "commands/utils/controls/game_bindings.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;

TEST(ControlsTables, RowsAreUniqueAndTheDefaultMapIsExact) {
  ASSERT_EQ(key_table().size(), 102u);
  ASSERT_EQ(pad_button_table().size(), 16u);
  std::set<std::string_view> names;
  std::set<std::uint32_t> indexes;
  for (const auto& row : key_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(indexes.insert(row.index).second) << row.name;
    EXPECT_LE(row.index, 134u) << row.name;
    EXPECT_LE(row.scan_code, 0xFFFFu) << row.name;
    EXPECT_TRUE(row.scan_code < 0x100 || (row.scan_code >> 8) == 0xE0) << row.name;
  }
  EXPECT_EQ(key_table().front().name, "KeyA");
  EXPECT_EQ(key_table().back().name, "MetaRight");
  for (const std::uint32_t missing : {64u, 75u, 77u, 79u, 90u, 95u, 110u, 126u, 135u}) {
    EXPECT_EQ(key_by_index(missing), nullptr) << missing;
  }
  EXPECT_EQ(key_by_name("Insert")->scan_code, 0xE052u);
  EXPECT_EQ(key_by_name("insert"), nullptr);

  std::set<std::string_view> buttons;
  for (std::size_t i = 0; i < pad_button_table().size(); ++i) {
    const auto& row = pad_button_table()[i];
    EXPECT_TRUE(buttons.insert(row.name).second) << row.name;
    EXPECT_EQ(row.index.has_value(), i < 10) << row.name;
    if (row.index) {
      EXPECT_EQ(*row.index, i) << row.name;
    }
  }
  EXPECT_EQ(pad_button_by_code(-1)->name, "south");
  EXPECT_EQ(pad_button_by_code(-10)->name, "rs");
  EXPECT_EQ(pad_button_by_code(-11), nullptr);
  EXPECT_EQ(pad_button_by_code(0), nullptr);

  EXPECT_EQ(kDefaultInputMap.size(), 186u);
  EXPECT_EQ(kDefaultInputMap,
            "{\"A\":[2,40,36,96,-1],\"B\":[23,38,37,128,-2],\"X\":[21,113,100,21,-3],\"Y\":[1,98,132,1,-4],"
            "\"UP\":[89,22,105,89,-13],\"DOWN\":[88,18,99,88,-14],\"RIGHT\":[86,3,103,86,-16],"
            "\"LEFT\":[87,0,101,87,-15]}");
}

GameBindings default_bindings() {
  return {
      {"A", {{"KeyC", "Space", "Enter", "NumpadEnter"}, {"south"}}},
      {"B", {{"KeyX", "Backspace", "Escape", "ShiftLeft"}, {"east"}}},
      {"X", {{"KeyV", "Numpad3"}, {"west"}}},
      {"Y", {{"KeyB", "Numpad1", "ShiftRight"}, {"north"}}},
      {"UP", {{"ArrowUp", "KeyW", "Numpad8"}, {}}},
      {"DOWN", {{"ArrowDown", "KeyS", "Numpad2"}, {}}},
      {"RIGHT", {{"ArrowRight", "KeyD", "Numpad6"}, {}}},
      {"LEFT", {{"ArrowLeft", "KeyA", "Numpad4"}, {}}},
  };
}

struct BindingsCase {
  std::string name;
  std::optional<std::string> file;             // none: no input file
  std::map<std::string, GameBinding> differs;  // the actions that differ from the default map
};

TEST(GameBindingsReader, FallsBackPerFileAndPerMember) {
  const std::string all_but_a = R"("B":[],"X":[],"Y":[],"UP":[],"DOWN":[],"LEFT":[],"RIGHT":[])";
  const GameBindings empty_rest = {{"B", {}},    {"X", {}},    {"Y", {}},    {"UP", {}},
                                   {"DOWN", {}}, {"LEFT", {}}, {"RIGHT", {}}};
  const auto with = [&](std::map<std::string, GameBinding> extra) {
    auto out = std::map<std::string, GameBinding>(empty_rest.begin(), empty_rest.end());
    for (auto& [k, v] : extra) out[k] = v;
    return out;
  };
  const std::vector<BindingsCase> cases = {
      {"no file", std::nullopt, {}},
      {"an array", "[1,2,3]", {}},
      {"not JSON", "{\"A\":[2", {}},
      {"trailing text", "{\"A\":[5]} x", {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"A\":[5]}", {}},
      {"invalid UTF-8", "{\"A\":[5],\"v\":\"\xFF\"}", {}},
      {"too deep", std::string(300, '[') + std::string(300, ']'), {}},
      {"UP missing takes the default",
       "{" + std::string(R"("A":[0],"B":[],"X":[],"Y":[],"DOWN":[],"LEFT":[],"RIGHT":[])") + "}",
       [&] {
         auto m = with({{"A", {{"KeyA"}, {}}}});
         m.erase("UP");
         return m;
       }()},
      {"A null", "{\"A\":null," + all_but_a + "}", with({{"A", {}}})},
      {"A a number", "{\"A\":5," + all_but_a + "}", with({{"A", {}}})},
      {"A an object", "{\"A\":{}," + all_but_a + "}", with({{"A", {}}})},
      {"codes filtered", "{\"A\":[2,2.5,\"40\",40,-1,-1,-12,70,null]," + all_but_a + "}",
       with({{"A", {{"KeyC", "Space"}, {"south"}}}})},
      {"low 32 bits name the code", "{\"A\":[4294967298,4294967295]," + all_but_a + "}",
       with({{"A", {{"KeyC"}, {"south"}}}})},
      {"beyond 64 bits is ignored", "{\"A\":[18446744073709551615,99999999999999999999,3]," + all_but_a + "}",
       with({{"A", {{"KeyD"}, {}}}})},
      {"first occurrence keeps the order", "{\"A\":[-3,1,0,1,-1,-3]," + all_but_a + "}",
       with({{"A", {{"KeyB", "KeyA"}, {"west", "south"}}}})},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    if (c.file) {
      fs::create_directories(dir.path() / "Saves");
      std::ofstream(dir.path() / "Saves/input.json", std::ios::binary) << *c.file;
    }
    GameBindings expected = default_bindings();
    for (const auto& [action, binding] : c.differs) expected[action] = binding;
    EXPECT_EQ(read_game_bindings(dir.path()), expected) << c.name;
  }
}

TEST(GameBindingsReader, UnreadableFileGivesTheDefaults) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "Saves/input.json");  // a folder in the file's place
  EXPECT_EQ(read_game_bindings(dir.path()), default_bindings());
}

}  // namespace
}  // namespace ql
