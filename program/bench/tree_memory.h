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
#include <utility>
#include <vector>

namespace orvel::bench {

// Each process of the tree as {command name, PSS in MiB}, this one first.
inline std::vector<std::pair<std::string, double>> tree_pss_each() {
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
  std::vector<std::pair<std::string, double>> each;
  std::vector<long> pending = {static_cast<long>(::getpid())};
  while (!pending.empty()) {
    long pid = pending.back();
    pending.pop_back();
    long kib = 0;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
      if (line.starts_with("Pss:")) kib += std::strtol(line.c_str() + 4, nullptr, 10);
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    each.emplace_back(std::move(name), kib / 1024.0);
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) pending.push_back(it->second);
  }
  return each;
}

inline double tree_pss_mib() {
  double mib = 0;
  for (const auto& [name, share] : tree_pss_each()) mib += share;
  return mib;
}

}  // namespace orvel::bench
