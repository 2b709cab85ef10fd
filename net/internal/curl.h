// libcurl, opened when the first client or executor is made: a start that
// never reaches the network maps neither it nor the TLS, LDAP, SSH and RTMP
// libraries it brings with it. The calls this layer makes, bound once.
#ifndef ORVEL_NET_INTERNAL_CURL_H_
#define ORVEL_NET_INTERNAL_CURL_H_

#include <curl/curl.h>

namespace orvel::net::curl {

struct Library {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_header) easy_header;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_cleanup) share_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_strnequal) strnequal;
};

// Opens the library and runs its global set-up, once for the process (it is
// never closed); null when either failed.
const Library* open();

// The library once open() has answered it; every handle this layer holds
// was made through it.
const Library& lib();

}  // namespace orvel::net::curl

#endif  // ORVEL_NET_INTERNAL_CURL_H_
