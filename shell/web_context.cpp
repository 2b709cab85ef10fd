#include "shell/web_context.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/instance.h"
#include "desktop/locale.h"
#include "shell/assets.h"
#include "shell/page_colours.h"
#include "shell/shell.h"

namespace orvel::desktop {

namespace {

constexpr std::string_view app_scheme = "orvel-app";

WebKitWebContext* shared_context = nullptr;

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  assets::Response r = assets::serve(method ? method : "GET", uri ? uri : "");
  GInputStream* stream = g_memory_input_stream_new_from_data(r.body.data(), static_cast<gssize>(r.body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  std::string type(r.content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(r.content_length).c_str());
  for (auto [name, value] : r.fixed_headers)
    soup_message_headers_append(headers, std::string(name).c_str(), std::string(value).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// The web engine's storage and caches, private to this user: "data" and
// "cache" in the folder named after the workspace with "web" (both 0700).
// When they cannot be made, nothing of the views is kept on disk at all.
WebKitWebContext* make_web_context(const std::filesystem::path& workspace) {
  auto folder = instance::sibling(workspace, "web");
  auto data = folder / "data", cache = folder / "cache";
  WebKitWebsiteDataManager* manager = nullptr;
  std::error_code error;
  bool beside = std::filesystem::is_directory(workspace.parent_path(), error);
  if (beside && instance::private_directory(data) && instance::private_directory(cache))
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  else
    manager = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

WebKitWebContext* web::context(const std::filesystem::path& workspace) {
  if (shared_context) return shared_context;
  WebKitWebContext* context = shared_context = make_web_context(workspace);
  std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
  g_signal_connect(context, "download-started", G_CALLBACK(on_download), nullptr);
  follow_interface_language();
  GtkCssProvider* css = gtk_css_provider_new();
  // The main window behind its page is the light palette's page colour.
  std::string rules = std::string("window.orvel-main { background-color: ") + page_colours::light + "; }"
      "window.orvel-quick-add { background-color: rgba(253, 254, 253, 1); }"
      "window.orvel-panel { background-color: rgba(0, 0, 0, 0); }";
  gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  return context;
}

// Date fields and Intl in the page follow the interface language, not only
// the system's.
void web::follow_interface_language() {
  if (!shared_context) return;
  std::string tag(locale::current().tag);
  const char* languages[] = {tag.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(shared_context, languages);
}

void prepare_web_engine() {
  // The DMA-BUF renderer brings up a GL display in this process and in the
  // page's before the first paint; where GL is a software driver that is a
  // third of the start-up, and a page of text gains nothing from it. A value
  // the user set wins.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // The web engine makes its folders and databases under the data folder
  // with the process's mask; it has no mode of its own for them.
  instance::keep_new_files_private();
}

}  // namespace orvel::desktop
