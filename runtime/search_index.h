// The search index built in the background once the runtime starts, so the
// first search after a start finds it ready instead of building it.
#ifndef ORVEL_RUNTIME_SEARCH_INDEX_H_
#define ORVEL_RUNTIME_SEARCH_INDEX_H_

#include <functional>

#include "runtime/exchange.h"

namespace orvel::runtime {

// Reads the workspace's lists one transaction each, so that no request
// waits behind more than one list's decoding, and then builds the index
// from them on this thread. Lists added, removed or reordered between two
// reads, a list that cannot be read, a workspace file that is gone (never
// made again here) or `stopped()`, asked between the reads and the build's
// steps, end it quietly: the next search builds the index itself, as it
// would without this.
void build_search_index(const Site& site, const std::function<bool()>& stopped);

// `build_search_index` on the background executor, kept in the hub until
// `stop_search_index` or the next start.
void start_search_index(const Site& site);
// Asks a running build to stop and waits for it.
void stop_search_index(Hub& hub);

}  // namespace orvel::runtime

#endif  // ORVEL_RUNTIME_SEARCH_INDEX_H_
