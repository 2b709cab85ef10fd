// orvel-page-ops OUT.js: writes the page's module of the ops whose answer
// is the patch since the page's cursor, from the runtime's op table. The
// file is left alone when its text would not change, so that the page is
// not rebuilt for nothing, and replaced whole, so that a bundle started
// meanwhile never reads half of it.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "base/state.h"
#include "runtime/ops.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Use orvel-page-ops OUT.js\n";
    return 2;
  }
  std::string text =
      "// Written by the build from the runtime's op table (runtime/ops.h); not kept in git.\n\n"
      "// The ops whose answer is a snapshot patch since the page's cursor.\n"
      "export const cursorCommands = new Set([\n";
  for (const auto& op : orvel::runtime::kOps)
    if (op.patch) text += "  \"" + std::string(op.name) + "\",\n";
  text += "]);\n";
  {
    std::ifstream old(argv[1], std::ios::binary);
    if (old && std::string(std::istreambuf_iterator<char>(old), {}) == text) return 0;
  }
  if (auto written = orvel::state::write_private(argv[1], text); !written) {
    std::cerr << written.error() << "\n";
    return 1;
  }
  return 0;
}
