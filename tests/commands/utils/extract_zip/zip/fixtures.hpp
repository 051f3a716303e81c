#pragma once
// The archive tools (7zz, zip) that make fixtures at test time.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace ql::test {

// Runs `program` with `args` in `cwd` and throws with its output when it cannot start or fails: the
// tools are part of the bootstrap, so a missing one is a broken machine, not a reason to skip.
void run_tool(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd);

// Mixed bytes that exercise every codec: text, noise, a block repeated more than 32 KiB back and a
// long run.
std::string sample_bytes(std::size_t text_size, unsigned seed);

// Every path under `root`, relative, folders with a trailing "/".
std::set<std::string> list_tree(const std::filesystem::path& root);

}  // namespace ql::test
