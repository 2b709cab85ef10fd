// The proportional set size of this process and every process below it
// (the web engine's helpers included), from /proc: what the start-up
// benchmark reports as a start's memory.
#pragma once

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvel::bench {

// This process and every process below it, this one first.
inline std::vector<long> tree_pids() {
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
  std::vector<long> pids;
  std::vector<long> pending = {static_cast<long>(::getpid())};
  while (!pending.empty()) {
    long pid = pending.back();
    pending.pop_back();
    pids.push_back(pid);
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) pending.push_back(it->second);
  }
  return pids;
}

inline std::string command_of(long pid) {
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
  return name;
}

// Each process of the tree as {command name, PSS in MiB}, this one first.
inline std::vector<std::pair<std::string, double>> tree_pss_each() {
  std::vector<std::pair<std::string, double>> each;
  for (long pid : tree_pids()) {
    long kib = 0;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
      if (line.starts_with("Pss:")) kib += std::strtol(line.c_str() + 4, nullptr, 10);
    each.emplace_back(command_of(pid), kib / 1024.0);
  }
  return each;
}

// With ORVEL_PROBE_SMAPS=DIR, copies each process's smaps (by mapping) to
// DIR/N-COMM.smaps, N its place in tree_pids' order, and this process's
// malloc figures to DIR/0-heap and DIR/0-arenas.xml, so that where the
// tree's memory goes can be read after the probe has exited.
inline void dump_tree_smaps() {
  const char* dir = std::getenv("ORVEL_PROBE_SMAPS");
  if (!dir || !*dir) return;
  std::filesystem::create_directories(dir);
  int n = 0;
  for (long pid : tree_pids()) {
    std::string name = command_of(pid);
    for (char& c : name)
      if (c == '/' || c == ' ') c = '_';
    std::ofstream out(std::string(dir) + "/" + std::to_string(n++) + "-" + name + ".smaps");
    out << std::ifstream("/proc/" + std::to_string(pid) + "/smaps").rdbuf();
  }
  const struct mallinfo2 info = mallinfo2();
  std::ofstream(std::string(dir) + "/0-heap") << "arena " << info.arena << "\nmmapped " << info.hblkhd
                                                << "\nin_use " << info.uordblks << "\nfree " << info.fordblks
                                                << "\ntop_releasable " << info.keepcost << "\n";
  // Each arena's free chunks by size, and its mapped total.
  if (FILE* arenas = std::fopen((std::string(dir) + "/0-arenas.xml").c_str(), "w")) {
    ::malloc_info(0, arenas);
    std::fclose(arenas);
  }
}

inline double tree_pss_mib() {
  double mib = 0;
  for (const auto& [name, share] : tree_pss_each()) mib += share;
  return mib;
}

// Prints `line`, the figures at the ready report, and exits. With
// ORVEL_PROBE_SETTLE_MS=N the line gains the tree's PSS N ms later, once
// what the page does after the report is done (the program runs on
// meanwhile); ORVEL_PROBE_SMAPS then copies the maps as they are at that
// later point.
// `later`, when given, adds its text to the later line.
inline void report_and_exit(std::string line, std::function<std::string()> later = {}) {
  const char* settle = std::getenv("ORVEL_PROBE_SETTLE_MS");
  const int ms = settle ? std::atoi(settle) : 0;
  if (ms <= 0) {
    dump_tree_smaps();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    _exit(0);
  }
  std::thread([line = std::move(line), ms, later = std::move(later)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const double pss = tree_pss_mib();
    dump_tree_smaps();
    std::printf("%s %.1f%s\n", line.c_str(), pss, later ? later().c_str() : "");
    std::fflush(stdout);
    _exit(0);
  }).detach();
}

}  // namespace orvel::bench
