// Reads one JSON string a line and writes, a line each, how the URL parser
// reads it, in the field names of the URL interface of browsers.
#include <iostream>
#include <string>

#include "base/url.h"
#include "records/json.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto text = orvel::json::parse(line);
    if (!text || !text->is_string()) {
      std::cout << "{\"error\":\"bad input line\"}\n";
      continue;
    }
    auto url = orvel::url::parse(text->get_ref<const std::string&>());
    orvel::json::Value out = orvel::json::Value::object();
    out["ok"] = url.has_value();
    if (url) {
      std::string hostname = url->host ? url->host->text : "";
      std::string port = url->port ? std::to_string(*url->port) : "";
      out["href"] = url->href();
      out["protocol"] = url->scheme + ":";
      out["username"] = url->username;
      out["password"] = url->password;
      out["hostname"] = hostname;
      out["port"] = port;
      out["host"] = port.empty() ? hostname : hostname + ":" + port;
      out["pathname"] = url->path();
      out["search"] = url->query && !url->query->empty() ? "?" + *url->query : "";
      out["hash"] = url->fragment && !url->fragment->empty() ? "#" + *url->fragment : "";
      out["origin"] = url->origin();
    }
    std::cout << orvel::json::dump(out) << '\n';
  }
}
