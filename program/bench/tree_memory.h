// The proportional set size of this process and every process below it
// (the web engine's helpers included), from /proc: what the start-up
// benchmark reports as a start's memory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace orvel::bench {

inline double tree_pss_mib() {
  std::multimap<long, long> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The name in brackets may hold spaces; the parent comes after it.
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    long parent = std::strtol(line.c_str() + close + 4, nullptr, 10);
    children.emplace(parent, std::stol(name));
  }
  long kib = 0;
  std::vector<long> pending = {static_cast<long>(::getpid())};
  while (!pending.empty()) {
    long pid = pending.back();
    pending.pop_back();
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
      if (line.starts_with("Pss:")) kib += std::strtol(line.c_str() + 4, nullptr, 10);
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) pending.push_back(it->second);
  }
  return kib / 1024.0;
}

}  // namespace orvel::bench
