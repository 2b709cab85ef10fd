// Every op `runtime::execute` serves, by name: the native requests and the
// file transfers declared here, the workspace commands of the engine
// (engine/command_ops.h) and the account commands (flows/command_ops.h).
// An op no table names still goes to the account or the transfers by its
// prefix, so that their readers give it their own refusal. Header-only, so
// that the bridge's check and the page's build derive from these tables.
#ifndef ORVEL_RUNTIME_OPS_H_
#define ORVEL_RUNTIME_OPS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/command_ops.h"
#include "flows/command_ops.h"

namespace orvel::runtime {

enum class Family : std::uint8_t { native, workspace, account, transfer };

struct NativeOp {
  std::string_view name;
  bool page = false;   // the page sends it too, through the worker
  bool patch = false;  // see Op::patch
};

// In the order of `NativeCommand::Op`.
inline constexpr std::array<NativeOp, 9> kNativeOps = {{
    {"runtime_start"},
    {"runtime_stop"},
    {"native_state"},
    {"wait_change"},
    // With the page's cursor, the worker answers it with the patch since then.
    {"sync", true, true},
    {"feedback", true},
    {"notification"},
    {"voice_transcript"},
    {"voice_reset"},
}};

inline constexpr std::array<std::string_view, 3> kTransferOps = {"transfer_export", "transfer_preview",
                                                                 "transfer_import"};

struct Prefix {
  std::string_view prefix;
  Family family;
};
inline constexpr std::array<Prefix, 3> kPrefixes = {{
    {"account_", Family::account},
    {"mcp_", Family::account},
    {"transfer_", Family::transfer},
}};

struct Op {
  std::string_view name;
  Family family = Family::native;
  bool page = false;   // the page may send it; the bridge lets it through
  bool patch = false;  // its answer to the page is the patch since the page's cursor
};

inline constexpr std::size_t kOpCount =
    kNativeOps.size() + workspace::kCommandOps.size() + flows::kAccountOps.size() + kTransferOps.size();

inline constexpr std::array<Op, kOpCount> kOps = [] {
  std::array<Op, kOpCount> ops{};
  std::size_t n = 0;
  for (const NativeOp& op : kNativeOps) ops[n++] = {op.name, Family::native, op.page, op.patch};
  for (const workspace::CommandOp& op : workspace::kCommandOps) ops[n++] = {op.name, Family::workspace, true, op.patch};
  for (std::string_view name : flows::kAccountOps) ops[n++] = {name, Family::account, true, false};
  for (std::string_view name : kTransferOps) ops[n++] = {name, Family::transfer, true, false};
  return ops;
}();

// The family that reads `name`: its table's, else its prefix's.
constexpr std::optional<Family> family_of(std::string_view name) {
  for (const Op& op : kOps)
    if (op.name == name) return op.family;
  for (const Prefix& p : kPrefixes)
    if (name.starts_with(p.prefix)) return p.family;
  return std::nullopt;
}

// The names of the ops the page may send, for the bridge's allowlist.
inline constexpr std::size_t kPageOpCount = static_cast<std::size_t>(std::ranges::count_if(kOps, &Op::page));
inline constexpr std::array<std::string_view, kPageOpCount> kPageOps = [] {
  std::array<std::string_view, kPageOpCount> names{};
  std::size_t n = 0;
  for (const Op& op : kOps)
    if (op.page) names[n++] = op.name;
  return names;
}();

}  // namespace orvel::runtime

#endif  // ORVEL_RUNTIME_OPS_H_
