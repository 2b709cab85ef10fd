// Rewrites a version 2 or 3 workspace tree into the current shapes before
// it is read: the old escalation flag and alarm values become alarm modes,
// deadline keys go, and every reminder plan is emptied.
#ifndef ORVEL_WORKSPACE_INTERNAL_MIGRATE_H_
#define ORVEL_WORKSPACE_INTERNAL_MIGRATE_H_

#include <cstdint>
#include <expected>
#include <string>

#include "records/json.h"
#include "base/fail.h"

namespace orvel::workspace::import_legacy_saved {

// Changes `value` in place; on failure it may be partly rewritten and is
// to be dropped.
Result<void> migrate(json::Value& value, std::uint8_t version);

}  // namespace orvel::workspace::import_legacy_saved

#endif  // ORVEL_WORKSPACE_INTERNAL_MIGRATE_H_
