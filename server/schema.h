// The tables and their versions. A database records the number of
// migrations applied to it; opening runs the missing ones in one
// transaction, and refuses a database newer than this program.
#ifndef ORVEL_SERVER_SCHEMA_H_
#define ORVEL_SERVER_SCHEMA_H_

#include <expected>
#include <string>

#include "server/storage.h"
#include "base/fail.h"

namespace orvel::server {

enum class Engine { Sqlite, Postgres };

Result<void> migrate(Storage& storage, Engine engine);

}  // namespace orvel::server

#endif  // ORVEL_SERVER_SCHEMA_H_
