// Load on a running orvel-server at 127.0.0.1:PORT, through the requests the
// client sends. Devices come in pairs on one account (signed up and
// approved on the website); the first registers the account's lists, the
// second reads them. Every device holds each list's event stream and, every
// second, adds a task to its next list and syncs it (the whole document, as
// the client's list sync sends it), merging the answer. Printed: changes
// accepted per second, sync latency, event delivery (from the sync's start
// to the "changed" on each stream of the list) and whether every accepted
// task is in the stored documents at the end.
//
// Usage: server_load PORT DEVICES LISTS SECONDS
//        server_load PORT idle STREAMS     (opens idle account streams, waits for stdin to close)
//        server_load PORT kill DEVICES     (the kill trial; the caller kills and restarts the server)
// With SERVER_PID set, the server's RSS is read at the start of the timed
// run, every ten seconds and at its end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "list/document_tasks.h"
#include "list/list_document.h"
#include "records/json.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Set by main before any thread starts and just read after that, by dial, so it needs no lock.
int port = 8787;

// Ends the whole process from whichever thread calls it, with status 1. That keeps a run that
// could not be carried out apart from one that finished and found tasks missing, which returns 2.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "server_load: %s\n", what.c_str());
  std::exit(1);
}

// Returns a connected, blocking socket that the caller must close. A failure ends the program, so
// callers need not check the descriptor.
int dial() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) die("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("connect");
  // Small requests leave at once. Without this the kernel may hold a short segment until earlier
  // data is acknowledged, and that wait would show up in the latencies.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// send may take just part of the bytes, so it is repeated from where it stopped. MSG_NOSIGNAL
// turns a closed connection into a false result; without it SIGPIPE would end the process, and the
// kill trial relies on outliving its server.
bool send_all(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// A status of 0 means that no complete answer came. Callers compare the status with the code they
// expect, so a broken connection counts as a refusal.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  // The leading line break makes the name match at the start of a header line and not inside a
  // value. The match is exact in letter case, and a missing header gives an empty string.
  std::string header(const std::string& name) const {
    auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    // Skips the line break, the name, the colon and the space: four characters besides the name.
    // For the last header no line break follows, and substr then runs to the end of the head.
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// One keep-alive connection, one request at a time.
class Connection {
 public:
  // The object owns its descriptor and closes it when destroyed. Copying is deleted because two
  // owners would close the same descriptor.
  Connection() : fd_(dial()) {}
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;

  // Sends one request, reads up to the blank line, then reads as many body bytes as Content-Length
  // says, or none without that header. Each line in `headers` must bring its own line break, as
  // the next header is joined straight on.
  Answer request(const std::string& method, const std::string& target, const std::string& headers,
                 const std::string& body) {
    if (!send_all(fd_, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body))
      return Answer{};
    Answer answer;  // status 0: the connection broke
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return answer;
    answer.head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    // "HTTP/1.1 " is nine characters long, so the number is read from the tenth.
    answer.status = std::atoi(answer.head.c_str() + 9);
    std::string length = answer.header("Content-Length");
    std::size_t size = length.empty() ? 0 : std::stoul(length);
    // A break in the middle of the body returns a fresh Answer with status 0, so a cut body is not
    // handed on with the status 200 its head announced.
    while (buffer_.size() < size)
      if (!fill()) return Answer{};
    answer.body = buffer_.substr(0, size);
    // Bytes past this body stay in the buffer for the next request on the connection.
    buffer_.erase(0, size);
    return answer;
  }

 private:
  // Blocks until something arrives. False means the peer closed the connection or the read failed.
  bool fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  std::string buffer_;
};

// Goes through every Set-Cookie line of that name and keeps the last value, so a later line
// replaces an earlier one.
std::string cookie_value(const Answer& answer, const std::string& name) {
  std::string found;
  for (std::size_t at = 0; (at = answer.head.find("\r\nSet-Cookie: " + name + "=", at)) != std::string::npos; ++at) {
    // 14 is the length of the line break plus "Set-Cookie: ", and the added 1 is the equals sign
    // after the name.
    std::size_t start = at + 14 + name.size() + 1;
    found = answer.head.substr(start, answer.head.find(';', start) - start);
  }
  return found;
}

std::string json_text(const std::string& body, const char* key) {
  auto parsed = orvel::json::parse(body);
  if (!parsed || !parsed->is_object() || !parsed->contains(key)) die("no " + std::string(key) + " in " + body);
  return (*parsed)[key].get<std::string>();
}

// A person on the website: signed up, approving devices.
struct Person {
  Connection site;
  std::string cookies;
  std::string csrf;

  // Signing up takes two steps: the form sets the CSRF cookie, and the post returns that value
  // both as a cookie and as a field. The number makes the account's address and password its own.
  // Numbering starts at 0 in each mode, and any answer but a 303 redirect ends the run.
  explicit Person(int n) {
    Answer form = site.request("GET", "/sign-up", "", "");
    csrf = cookie_value(form, "orvel_csrf");
    Answer made = post("/sign-up", "email=load" + std::to_string(n) + "%40example.com&password=load+password+" +
                                        std::to_string(n));
    if (made.status != 303) die("sign-up answered " + std::to_string(made.status));
    cookies = "Cookie: orvel_csrf=" + csrf + "; orvel_session=" + cookie_value(made, "orvel_session") + "\r\n";
  }
  Answer post(const std::string& path, const std::string& fields) {
    // Until sign-up has succeeded there is no session, so the CSRF cookie goes alone. Afterwards
    // the stored header carries both cookies.
    std::string jar = cookies.empty() ? "Cookie: orvel_csrf=" + csrf + "\r\n" : cookies;
    return site.request("POST", path, jar + "Content-Type: application/x-www-form-urlencoded\r\n",
                        fields + "&csrf=" + csrf);
  }
  // A device token, as the client's connect flow earns it.
  std::string connect(Connection& api, const std::string& name) {
    // The device asks for a connection on its own socket, the person approves the code on the
    // website's socket, and the device then trades its secret for the token. Approval comes before
    // the poll, so one poll is enough.
    Answer started = api.request("POST", "/api/connect", "Content-Type: application/json\r\n",
                                 orvel::json::Value{{"deviceName", name}}.dump());
    std::string url = json_text(started.body, "approvalUrl");
    // "connect=" has eight characters; the code is all that follows it in the approval URL.
    std::string code = url.substr(url.find("connect=") + 8);
    if (post("/account/connect", "code=" + code + "&confirm=yes").status != 200) die("approval refused");
    Answer polled = api.request("POST", "/api/connect/" + json_text(started.body, "id") + "/poll",
                                "Content-Type: application/json\r\n",
                                orvel::json::Value{{"secret", json_text(started.body, "secret")}}.dump());
    return json_text(polled.body, "token");
  }
};

// Builds a version 4 UUID from two random numbers: 36 characters and the closing zero fill the
// buffer. The generators in this program have fixed seeds, so each mode gets the same ids on every
// run.
std::string list_id(std::mt19937_64& random) {
  char text[37];
  std::uint64_t a = random(), b = random();
  // The "4" is the version digit. 0x8000 with 14 random bits sets the variant, so the fourth group
  // starts with 8, 9, a or b. The last group takes the low 48 bits of `b`, which the fourth does
  // not use.
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>(a >> 16 & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | (b >> 48 & 0x3fff)), static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return text;
}

std::string bytes(const orvel::document::Document& doc) {
  auto saved = doc.save();
  return std::string(saved.begin(), saved.end());
}

// A view and not a copy: the body must outlive it. An Answer made inside the same expression does,
// since a temporary lasts until the full expression ends.
std::span<const std::uint8_t> span_of(const std::string& body) {
  return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
}

// A task as quick entry writes one.
void add_task(orvel::document::Document& doc, const std::string& id, int n) {
  // Due times are a minute apart, so task 60 is due an hour after task 0.
  const orvel::Draft draft{"Task " + std::to_string(n), "", 1767225600 + n * 60, "Europe/London", orvel::Repeat::none,
                           orvel::AlarmMode::on};
  const std::string schedule = orvel::document::json(orvel::Schedule::from_draft(draft));
  auto made = doc.with_root(id, [&](orvel::crdt::Transaction& tx, const orvel::crdt::ObjId& obj) {
    return orvel::document::write_task(tx, orvel::document::Location{obj, 0}, draft, schedule, 1767225600);
  });
  if (!made) die("the change was refused locally: " + made.error());
}

// Event streams, read on one thread: the start time of each sync whose
// "changed" a stream still owes, oldest first.
struct Streams {
  // One stream, shared by two sides: device threads append to `owed` before they sync, and the
  // reader thread takes from it when an event comes. `mutex` guards that queue; `tail` belongs to
  // the reader alone and needs no lock.
  struct One {
    int fd;
    std::string tail;
    std::mutex mutex;
    std::deque<Clock::time_point> owed;
  };
  // Held by pointer, so the addresses that open hands out stay valid while the vector grows.
  std::vector<std::unique_ptr<One>> all;
  // Guards `all` and `delivery_ms`. The main thread reads the latter without it, but after the
  // reader has been joined.
  std::mutex mutex;
  std::vector<double> delivery_ms;
  std::atomic<bool> stop{false};
  std::atomic<long> events{0};

  // Must be called before run starts: run copies the descriptors once and would not poll a stream
  // opened later.
  One* open(const std::string& target, const std::string& token) {
    auto one = std::make_unique<One>();
    one->fd = dial();
    send_all(one->fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    std::lock_guard lock(mutex);
    all.push_back(std::move(one));
    return all.back().get();
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<One*> of;
    {
      std::lock_guard lock(mutex);
      // The two vectors run in step: fds[i] is the socket of of[i].
      for (auto& one : all) fds.push_back({one->fd, POLLIN, 0}), of.push_back(one.get());
    }
    char chunk[16384];
    const std::string changed = "data: changed\n\n";
    while (!stop) {
      // The 100 ms limit lets the loop notice `stop` even when no stream has anything to say.
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      // One time for the whole wake-up, taken before any reading, so the parsing of earlier
      // streams is not added to the delivery time of later ones.
      auto now = Clock::now();
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
        // Ends the run, since the events owed on a closed stream could no longer arrive.
        if (n <= 0) die("a stream closed");
        One& one = *of[i];
        one.tail.append(chunk, static_cast<std::size_t>(n));
        // One read may bring several events, or part of one. Each match is cut off with all that
        // precedes it, and an event split between two reads is found once its rest has been
        // appended.
        for (std::size_t at; (at = one.tail.find(changed)) != std::string::npos;) {
          one.tail.erase(0, at + changed.size());
          ++events;
          std::lock_guard lock(one.mutex);
          if (one.owed.empty()) continue;
          double ms = std::chrono::duration<double, std::milli>(now - one.owed.front()).count();
          // An event settles the oldest start still owed. With syncs begun at 0 and 40 ms and an
          // event at 55 ms, 55 ms is booked and the second start waits for the next event.
          one.owed.pop_front();
          // Taken while the stream's own mutex is held. No other code here takes the two in the
          // opposite order, which could deadlock.
          std::lock_guard all_lock(mutex);
          delivery_ms.push_back(ms);
        }
        // No whole event is left in the tail here, so at most its last 14 characters can be the
        // start of one. Keeping 15, the length of the marker, loses nothing and stops pings and
        // headers from piling up.
        if (one.tail.size() > changed.size()) one.tail.erase(0, one.tail.size() - changed.size());
      }
    }
  }
};

struct List {
  std::string id;
  std::vector<Streams::One*> streams;  // every device's stream of it
};

// `lists` and `docs` run in step: docs[l] is this device's own copy of *lists[l]. In the timed run
// one thread works on each device, so its fields need no lock.
struct Device {
  std::string token;
  std::unique_ptr<Connection> api;
  std::vector<List*> lists;
  std::vector<orvel::document::Document> docs;
  std::map<std::string, std::vector<std::string>> added;  // list id -> task ids accepted
  std::vector<double> sync_ms;
  long refused = 0;
};

// The resident memory of `pid` in MiB, 0 when unknown.
double rss_mib(const char* pid) {
  // SERVER_PID may be unset, in which case getenv gives null and every reading is 0.
  if (!pid) return 0;
  std::FILE* status = std::fopen(("/proc/" + std::string(pid) + "/status").c_str(), "r");
  if (!status) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1) break;
  std::fclose(status);
  return kib / 1024;
}

// Takes the values by copy because it sorts them; the caller's order stays as it was.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // With ten values, p = 0.5 picks index 5. p = 1.0 gives 10, which is capped at 9, the largest
  // value; without the cap it would read past the end.
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// All streams share one account and one token. Each takes a descriptor in this process as well, so
// its open-file limit bounds how many can be held.
int idle(int streams) {
  Person person(0);
  Connection api;
  std::string token = person.connect(api, "idle");
  std::vector<int> fds;
  for (int i = 0; i < streams; ++i) {
    int fd = dial();
    send_all(fd, "GET /api/account/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    fds.push_back(fd);
  }
  // Every stream answered its "ready" before the figures are taken.
  for (int fd : fds) {
    // Collected over several reads, since "data: ready" may arrive in pieces or together with the
    // response head.
    std::string seen;
    char chunk[4096];
    while (seen.find("data: ready") == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) die("an idle stream closed");
      seen.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::printf("open %d\n", streams);
  // Output to a pipe is buffered, so without the flush a caller waiting for the "open" line would
  // not see it while this process waits on standard input.
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  for (int fd : fds) ::close(fd);
  return 0;
}

// The kill trial: DEVICES devices of one account sync one list as fast as
// they can until the server is killed under them. Once it is back (a line
// on standard input), every task it acknowledged must be stored, and once
// each device synced again, every task any device wrote.
int kill_trial(int devices) {
  Person person(0);
  std::mt19937_64 random(59);
  const std::string id = list_id(random);
  std::vector<std::string> auth;
  // `copies`, `acknowledged` and `auth` are indexed by device. Each thread changes just its own
  // elements and the vectors are not resized while threads run, so no lock is needed.
  std::vector<orvel::document::Document> copies(static_cast<std::size_t>(devices));
  std::vector<std::vector<std::string>> acknowledged(static_cast<std::size_t>(devices));
  const std::string octets = "Content-Type: application/octet-stream\r\n";
  {
    Connection api;
    for (int d = 0; d < devices; ++d)
      auth.push_back("Authorization: Bearer " + person.connect(api, "kill " + std::to_string(d)) + "\r\n");
    // Device 0 creates and registers the list; the others load the stored document. All copies
    // thus start from the same initial change instead of each making its own.
    if (!copies[0].initialise_list(id, "Kill trial")) die("initialise_list");
    if (api.request("PUT", "/api/lists/" + id, auth[0] + octets, bytes(copies[0])).status != 200) die("register");
    for (int d = 1; d < devices; ++d) {
      auto got = orvel::document::Document::load(span_of(api.request("GET", "/api/lists/" + id + "/document", auth[d], "").body));
      if (!got) die("the stored document does not load");
      copies[static_cast<std::size_t>(d)] = std::move(*got);
    }
  }
  std::printf("syncing\n");
  // The caller waits for this line to know that syncing is about to start, so it must not stay in
  // the buffer.
  std::fflush(stdout);
  std::vector<std::thread> running;
  for (int d = 0; d < devices; ++d)
    running.emplace_back([&, d] {
      Connection api;
      auto& doc = copies[static_cast<std::size_t>(d)];
      for (int n = 0;; ++n) {
        std::string task = "k";  // appended, which GCC 12 does not misread as an overlap
        task += std::to_string(d);
        task += 'n';
        task += std::to_string(n);
        add_task(doc, task, n);
        Answer answer = api.request("POST", "/api/lists/" + id + "/sync", auth[static_cast<std::size_t>(d)] + octets, bytes(doc));
        // The only way out of the loop. The last task is then in the device's copy but not among
        // the acknowledged ones: the server may or may not have stored it before it went down.
        if (answer.status != 200 || !doc.merge(span_of(answer.body))) return;
        acknowledged[static_cast<std::size_t>(d)].push_back(task);
      }
    });
  // Returns once every device has had a sync fail, so the lists of acknowledged tasks are final
  // from here on.
  for (auto& t : running) t.join();
  std::string line;
  std::getline(std::cin, line);

  // A new connection, opened after the caller's line says that the server is back.
  Connection api;
  // Reads the stored document afresh at each call. The binary searches below need the keys in
  // sorted order.
  auto stored_keys = [&] {
    auto stored = orvel::document::Document::load(span_of(api.request("GET", "/api/lists/" + id + "/document", auth[0], "").body));
    if (!stored) die("the stored document does not load after the restart");
    return stored->crdt().keys(orvel::crdt::kRoot);
  };
  // Read before any device syncs again. The devices still hold their tasks and would put back
  // whatever the server had lost, which would hide it from this first count.
  auto keys = stored_keys();
  long told = 0, missing = 0, unsynced = 0;
  for (const auto& tasks : acknowledged)
    for (const auto& task : tasks) told++, missing += !std::binary_search(keys.begin(), keys.end(), task);
  for (int d = 0; d < devices; ++d)
    if (api.request("POST", "/api/lists/" + id + "/sync", auth[static_cast<std::size_t>(d)] + octets,
                    bytes(copies[static_cast<std::size_t>(d)])).status != 200)
      die("a device could not sync after the restart");
  keys = stored_keys();
  // A set, because merging has spread tasks over several copies and each should count once. The
  // "k" prefix picks the trial's tasks from the other root keys.
  std::set<std::string> written;
  for (const auto& doc : copies)
    for (const auto& key : doc.crdt().keys(orvel::crdt::kRoot))
      if (key.starts_with("k")) written.insert(key);
  for (const auto& key : written) unsynced += !std::binary_search(keys.begin(), keys.end(), key);
  std::printf("%d devices: %ld changes acknowledged before the kill, %ld of them missing after the restart\n", devices,
              told, missing);
  std::printf("after every device synced again: %ld tasks written by the devices, %ld missing from the server\n",
              static_cast<long>(written.size()), unsynced);
  // 2 means that the trial ran and found tasks missing, whether acknowledged ones after the
  // restart or any after the second sync.
  return missing || unsynced ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && (std::string(argv[2]) == "idle" || std::string(argv[2]) == "kill")) {
    port = std::atoi(argv[1]);
    return std::string(argv[2]) == "idle" ? idle(std::atoi(argv[3])) : kill_trial(std::atoi(argv[3]));
  }
  if (argc != 5) die("usage: server_load PORT DEVICES LISTS SECONDS | server_load PORT (idle STREAMS | kill DEVICES)");
  port = std::atoi(argv[1]);
  int devices = std::atoi(argv[2]), per_device = std::atoi(argv[3]), seconds = std::atoi(argv[4]);
  // Devices 2a and 2a + 1 share account a, so ten devices make accounts 0 to 4.
  if (devices < 2 || devices % 2) die("devices come in pairs");

  std::mt19937_64 random(58);
  std::vector<std::unique_ptr<List>> lists;
  // Sized once and not resized later, since the threads below keep references to its elements.
  std::vector<Device> fleet(static_cast<std::size_t>(devices));
  Streams streams;
  // Accounts, devices and lists, set up in parallel as many people would.
  {
    // The ids are all drawn here, before the threads start, because the generator is not meant for
    // use from several threads at once.
    std::vector<std::vector<std::string>> ids(static_cast<std::size_t>(devices / 2));
    for (auto& account : ids)
      for (int l = 0; l < per_device; ++l) account.push_back(list_id(random));
    std::vector<std::thread> setup;
    for (int a = 0; a < devices / 2; ++a)
      setup.emplace_back([&, a] {
        Person person(a);
        for (int d = 0; d < 2; ++d) {
          // Thread `a` touches just the two slots of its own pair, so setup needs no lock on the
          // fleet.
          Device& device = fleet[static_cast<std::size_t>(2 * a + d)];
          device.api = std::make_unique<Connection>();
          device.token = person.connect(*device.api, "load " + std::to_string(2 * a + d));
        }
        std::string auth_a = "Authorization: Bearer " + fleet[2 * a].token + "\r\n";
        std::string auth_b = "Authorization: Bearer " + fleet[2 * a + 1].token + "\r\n";
        for (const auto& id : ids[static_cast<std::size_t>(a)]) {
          orvel::document::Document doc;
          if (!doc.initialise_list(id, "Load list")) die("initialise_list");
          // The registration must be answered before the second device asks for the document,
          // which it loads as its own copy.
          Answer put = fleet[2 * a].api->request("PUT", "/api/lists/" + id,
                                                 auth_a + "Content-Type: application/octet-stream\r\n", bytes(doc));
          if (put.status != 200) die("register answered " + std::to_string(put.status));
          Answer got = fleet[2 * a + 1].api->request("GET", "/api/lists/" + id + "/document", auth_b, "");
          auto theirs = orvel::document::Document::load(span_of(got.body));
          if (!theirs) die("the stored document does not load");
          fleet[2 * a].docs.push_back(std::move(doc));
          fleet[2 * a + 1].docs.push_back(std::move(*theirs));
        }
      });
    for (auto& t : setup) t.join();
    for (int a = 0; a < devices / 2; ++a)
      for (const auto& id : ids[static_cast<std::size_t>(a)]) {
        // Lists are added in the order of `ids`, the same order in which the setup threads filled
        // `docs`, and that keeps the two in step for each device. They are held by pointer because
        // devices keep their addresses.
        lists.push_back(std::make_unique<List>(List{id, {}}));
        for (int d = 0; d < 2; ++d) {
          Device& device = fleet[static_cast<std::size_t>(2 * a + d)];
          lists.back()->streams.push_back(streams.open("/api/lists/" + id + "/events", device.token));
          device.lists.push_back(lists.back().get());
        }
      }
  }
  // Started after the last stream was opened, as run takes the list of streams once.
  std::thread reader([&] { streams.run(); });
  std::this_thread::sleep_for(500ms);  // the streams' "ready"

  auto start = Clock::now();
  const char* server_pid = std::getenv("SERVER_PID");
  std::vector<double> rss{rss_mib(server_pid)};
  std::atomic<bool> finished{false};
  std::thread sampler([&] {
    // Waits in steps of 100 ms, so the end of the run is noticed soon and not after up to ten
    // seconds. Until it is joined, the sampler alone appends to `rss`.
    for (auto at = start + 10s; !finished; at += 10s) {
      while (!finished && Clock::now() < at) std::this_thread::sleep_for(100ms);
      if (!finished) rss.push_back(rss_mib(server_pid));
    }
  });
  std::atomic<long> accepted{0};
  std::vector<std::thread> running;
  for (int d = 0; d < devices; ++d)
    running.emplace_back([&, d] {
      Device& device = fleet[static_cast<std::size_t>(d)];
      std::string auth = "Authorization: Bearer " + device.token + "\r\nContent-Type: application/octet-stream\r\n";
      // Devices start spread over the first second, as real ones would.
      auto next = start + std::chrono::microseconds(1000000LL * d / devices);
      // The schedule is fixed: `next` moves on by one second however long a sync took, and a
      // device that is late goes on at once until it has caught up. With four devices the starts
      // are 0, 250, 500 and 750 ms into the second.
      for (int s = 0; s < seconds; ++s, next += 1s) {
        std::this_thread::sleep_until(next);
        // The device goes round its lists: with three lists, seconds 0 to 3 use lists 0, 1, 2 and
        // 0.
        std::size_t l = static_cast<std::size_t>(s) % device.lists.size();
        List& list = *device.lists[l];
        auto& doc = device.docs[l];
        std::string task = "task-" + std::to_string(d) + "-" + std::to_string(s);
        add_task(doc, task, s);
        // Taken after the local edit, so the latency covers saving the document, the request and
        // the answer, but neither the edit nor the merge.
        auto sent = Clock::now();
        for (auto* stream : list.streams) {
          std::lock_guard lock(stream->mutex);
          // Queued before the request goes out, because the event can arrive ahead of the answer.
          // The reader ignores an event for which nothing is owed, so a later push would lose the
          // measurement.
          stream->owed.push_back(sent);
        }
        Answer answer = device.api->request("POST", "/api/lists/" + list.id + "/sync", auth, bytes(doc));
        device.sync_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        // The task stays in the local document after a refusal and goes out again with the list's
        // next sync, as the whole document is sent. It is not recorded as accepted, so the final
        // check does not look for it.
        if (answer.status != 200 || !doc.merge(span_of(answer.body))) {
          ++device.refused;
          continue;
        }
        device.added[list.id].push_back(task);
        ++accepted;
      }
    });
  for (auto& t : running) t.join();
  // Set once the devices are done. The sampler is joined before the last reading is appended, so
  // two threads do not write `rss` together.
  finished = true;
  sampler.join();
  rss.push_back(rss_mib(server_pid));
  // Measured before the wait for late events, so that wait does not lower the rate of changes per
  // second.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // The last events, for up to five seconds.
  auto owed_now = [&] {
    long owed = 0;
    for (auto& one : streams.all) {
      std::lock_guard lock(one->mutex);
      owed += static_cast<long>(one->owed.size());
    }
    return owed;
  };
  for (auto until = Clock::now() + 5s; owed_now() && Clock::now() < until;) std::this_thread::sleep_for(50ms);
  streams.stop = true;
  // From here on the delivery times can be read without the lock.
  reader.join();

  // Every accepted task is in the stored document.
  long lost = 0, refused = 0;
  std::vector<double> sync_ms;
  for (auto& device : fleet) {
    refused += device.refused;
    sync_ms.insert(sync_ms.end(), device.sync_ms.begin(), device.sync_ms.end());
    std::string auth = "Authorization: Bearer " + device.token + "\r\n";
    for (const auto& [id, tasks] : device.added) {
      Answer got = device.api->request("GET", "/api/lists/" + id + "/document", auth, "");
      auto stored = orvel::document::Document::load(span_of(got.body));
      if (!stored) die("a stored document does not load");
      // Each task is stored under its id as a key of the root, so a sorted list of root keys is
      // enough to look for it.
      auto keys = stored->crdt().keys(orvel::crdt::kRoot);
      for (const auto& task : tasks)
        if (!std::binary_search(keys.begin(), keys.end(), task)) ++lost;
    }
  }
  // Counted after the reader has stopped, so the figure can no longer change while it is printed.
  long owed = owed_now();
  std::printf("devices %d lists %zu seconds %d\n", devices, lists.size(), seconds);
  std::printf("accepted %ld refused %ld lost %ld (%.1f changes/s)\n", accepted.load(), refused, lost,
              static_cast<double>(accepted.load()) / elapsed);
  std::printf("sync ms p50 %.1f p99 %.1f max %.1f\n", percentile(sync_ms, 0.5), percentile(sync_ms, 0.99),
              percentile(sync_ms, 1.0));
  std::printf("delivery ms p50 %.1f p99 %.1f (%zu events, %ld not come 5 s after the run)\n", percentile(streams.delivery_ms, 0.5),
              percentile(streams.delivery_ms, 0.99), streams.delivery_ms.size(), owed);
  std::printf("server RSS MiB, every 10 s:");
  for (double mib : rss) std::printf(" %.1f", mib);
  std::printf("\n");
  // Lost or refused changes make the exit status 2. Events that did not come are printed but do
  // not affect it.
  return lost || refused ? 2 : 0;
}
