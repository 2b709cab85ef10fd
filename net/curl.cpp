/*
 * Loads libcurl at run time and binds its functions into one table of pointers. open() does this
 * once for the process, and lib() hands out the same table without looking whether it was filled,
 * so a successful open() has to come before any call through lib().
 */
#include "net/internal/curl.h"

#include <dlfcn.h>

#include <type_traits>

namespace orvel::net::curl {
namespace {

// The library's name since its fourth major version.
constexpr const char* kSoname = "libcurl.so.4";

Library library;

}  // namespace

const Library* open() {
  // Threads arriving together wait for one initialisation, and a null answer is kept too, so a
  // failed load is not tried again.
  static const Library* const opened = []() -> const Library* {
    // Bound lazily and kept local, as a program is bound at exec.
    void* handle = ::dlopen(kSoname, RTLD_LAZY | RTLD_LOCAL);
    if (!handle) return nullptr;
    bool bound = true;
    auto bind = [&](auto& slot, const char* name) {
      void* symbol = ::dlsym(handle, name);
      bound = bound && symbol;
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
#define ORVEL_CURL_BIND(name) bind(library.name, "curl_" #name)
    ORVEL_CURL_BIND(easy_init);
    ORVEL_CURL_BIND(easy_cleanup);
    ORVEL_CURL_BIND(easy_setopt);
    ORVEL_CURL_BIND(easy_getinfo);
    ORVEL_CURL_BIND(easy_header);
    ORVEL_CURL_BIND(multi_init);
    ORVEL_CURL_BIND(multi_cleanup);
    ORVEL_CURL_BIND(multi_add_handle);
    ORVEL_CURL_BIND(multi_remove_handle);
    ORVEL_CURL_BIND(multi_perform);
    ORVEL_CURL_BIND(multi_poll);
    ORVEL_CURL_BIND(multi_wakeup);
    ORVEL_CURL_BIND(multi_info_read);
    ORVEL_CURL_BIND(share_init);
    ORVEL_CURL_BIND(share_setopt);
    ORVEL_CURL_BIND(share_cleanup);
    ORVEL_CURL_BIND(slist_append);
    ORVEL_CURL_BIND(slist_free_all);
    ORVEL_CURL_BIND(strnequal);
#undef ORVEL_CURL_BIND
    decltype(&curl_global_init) global_init = nullptr;
    bind(global_init, "curl_global_init");
    // `bound` is tested first because global_init is itself null when its symbol was not found.
    if (!bound || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &library;
  }();
  return opened;
}

const Library& lib() { return library; }

}  // namespace orvel::net::curl
