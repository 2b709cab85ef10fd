// The one web context every window shares: the app scheme serving the
// embedded page, the refusal of downloads, the engine's private storage and
// the window styles, made once a process.
#pragma once

#include <filesystem>

typedef struct _WebKitWebContext WebKitWebContext;

namespace orvel::desktop::web {

// The context, made on first use with its storage beside `workspace`.
WebKitWebContext* context(const std::filesystem::path& workspace);

// The web process formats dates, times and numbers in the interface
// language; called again when it changes.
void follow_interface_language();

}  // namespace orvel::desktop::web
