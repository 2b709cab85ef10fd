/*
 * Runs single HTTP/1.1 exchanges over libcurl and hands the status and body to the caller as it
 * asks for them. Client::open builds the curl handles and queues the transfer; curl's callbacks
 * then record the end of the head and collect body bytes in Exchange::State, and status and next
 * wait until what they need is there. Outside the executor, pump drives a multi handle of its own;
 * inside it, the worker drives the transfer and park only waits. The head's length and headers are
 * meant to be read after status, and the exchanges of one client share its Pool.
 */
#include "net/http.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "net/internal/curl.h"
#include "net/internal/fiber.h"
#include "net/messages.h"
#include "base/fail.h"

namespace orvel::net {
namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait between two looks at the stop token and the
// server's silence.
constexpr int kPollMs = 1000;

// RFC 9110 token characters.
bool token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 0x61. No other ASCII
  // character lands between 'a' and 'z' this way.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// The method goes into the request line as it is, so a space or line break must not pass: "GET /x"
// is refused for its space. An empty method is refused too, which all_of alone would accept.
bool valid_method(std::string_view method) {
  return !method.empty() && std::ranges::all_of(method, [](char c) { return token_char(c); });
}

// The connections (and name look-ups) every exchange of one client shares.
struct Client::Pool {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own enum, so a name look-up does not
  // hold up the connection pool.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // Member destruction follows this body, so the mutexes still exist if curl locks during the
  // clean-up. Exchanges have to be gone by then, since their easy handles are attached to the
  // share.
  ~Pool() {
    if (share) curl::lib().share_cleanup(share);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Pool*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Pool*>(self)->locks[data].unlock(); }
};

// Curl holds this object's address as callback data and, on the executor, that of `transfer` too.
// It therefore lives behind a unique_ptr and stays in place when its Exchange is moved.
struct Exchange::State {
  // Its own, or on the executor the worker's, which drives every transfer
  // of its work between their waits.
  CURLM* multi = nullptr;
  // True when `multi` belongs to the worker: this object must then neither drive it nor clean it
  // up.
  bool driven = false;
  fiber::Transfer transfer;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::chrono::milliseconds read_idle{0};
  // The silence clock: set when the exchange is opened, moved on by each header line and each
  // piece of body.
  Clock::time_point last_heard = Clock::now();
  // Bytes that arrived but were not yet taken by `next`. Some may already be here when `status`
  // returns, as one step of curl can bring head and body together.
  std::string buffer;
  bool head_done = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  long code = 0;

  // The order matters: an easy handle leaves its multi before it is cleaned up, and the header
  // list goes last because curl uses it without copying. The null checks let `open` give up at any
  // step.
  ~State() {
    if (multi && easy) curl::lib().multi_remove_handle(multi, easy);
    if (easy) curl::lib().easy_cleanup(easy);
    if (multi && !driven) curl::lib().multi_cleanup(multi);
    if (headers) curl::lib().slist_free_all(headers);
  }

  // Curl calls this once for each complete header line. Returning anything but the full length
  // would make curl abort the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* state = static_cast<State*>(self);
    std::size_t length = size * count;
    state->last_heard = Clock::now();
    // The blank line closes a head; a 1xx head is followed by another.
    if (length <= 2 && (length == 0 || data[0] == '\r' || data[0] == '\n')) {
      long code = 0;
      curl::lib().easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &code);
      // After "100 Continue" the blank line finds code 100 and the wait goes on; the blank line of
      // the following 200 ends it. 101 counts as final because no further HTTP head follows it.
      if (code >= 200 || code == 101) {
        state->code = code;
        state->head_done = true;
        state->wake();
      }
    }
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* state = static_cast<State*>(self);
    std::size_t length = size * count;
    state->last_heard = Clock::now();
    state->buffer.append(data, length);
    state->wake();
    return length;
  }

  // `waiter` is set only while a fiber is parked in `park`, so outside the executor this does
  // nothing.
  void wake() {
    if (transfer.waiter) fiber::unpark(transfer.waiter);
  }
};

// The special members are defined here because unique_ptr needs the complete State to destroy it.
Exchange::Exchange(std::unique_ptr<State> state) : state_(std::move(state)) {}
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;
Exchange::~Exchange() = default;

// Drives the transfer on the calling thread until the head (or, with `want_body`, some body) is
// there or the transfer is over. A failed transfer also returns success here; callers tell it by
// `result` and `head_done`. Only a stop is returned as an error.
std::expected<void, Failure> Exchange::pump(std::stop_token stop, bool want_body) {
  State& s = *state_;
  if (s.driven) return park(stop, want_body);
  // A stop from another thread cuts the poll below short, and the loop then sees the request.
  // Waking is the one multi call curl allows from other threads while a poll runs.
  std::stop_callback wake(stop, [multi = s.multi] { curl::lib().multi_wakeup(multi); });
  while (true) {
    if (stop.stop_requested()) return std::unexpected(Failure::stopped);
    int running = 0;
    if (curl::lib().multi_perform(s.multi, &running) != CURLM_OK) {
      s.done = true;
      s.result = CURLE_RECV_ERROR;
    }
    // This multi holds a single easy handle, so a DONE message can only be about this exchange.
    int left = 0;
    while (CURLMsg* message = curl::lib().multi_info_read(s.multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      s.done = true;
      s.result = message->data.result;
    }
    // A transfer may end well without on_header having closed a head. Curl's own status code then
    // decides; zero leaves the head missing and `status` reports no_response.
    if (s.done && s.result == CURLE_OK && !s.head_done) {
      curl::lib().easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &s.code);
      s.head_done = s.code > 0;
    }
    if (want_body ? (!s.buffer.empty() || s.done) : (s.head_done || s.done)) return {};
    // Silence counts from the last byte, not from the start of this call. Because multi_perform
    // ran first, bytes that waited in the socket while the caller was busy have already reset the
    // clock.
    auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.last_heard);
    if (silent >= s.read_idle) {
      s.done = true;
      s.result = CURLE_OPERATION_TIMEDOUT;
      return {};
    }
    // With a limit of 35000 ms and 34400 ms of silence, the poll lasts at most 600 ms; earlier on
    // it is capped at kPollMs.
    int wait = static_cast<int>(std::min<std::int64_t>(kPollMs, (s.read_idle - silent).count()));
    curl::lib().multi_poll(s.multi, nullptr, 0, std::max(wait, 1), nullptr);
  }
}

// The executor's counterpart of pump, with the same outcomes. It never performs the transfer
// itself: the worker does so while this fiber is parked, and reports the end through `transfer`.
std::expected<void, Failure> Exchange::park(std::stop_token stop, bool want_body) {
  State& s = *state_;
  fiber::Fiber* self = fiber::current();
  while (true) {
    if (stop.stop_requested()) return std::unexpected(Failure::stopped);
    // Once `done` is set, a time-out recorded below is not overwritten by what the worker reports
    // later.
    if (s.transfer.finished && !s.done) {
      s.done = true;
      s.result = s.transfer.result;
    }
    if (s.done && s.result == CURLE_OK && !s.head_done) {
      curl::lib().easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &s.code);
      s.head_done = s.code > 0;
    }
    if (want_body ? (!s.buffer.empty() || s.done) : (s.head_done || s.done)) return {};
    if (Clock::now() - s.last_heard >= s.read_idle) {
      s.done = true;
      s.result = CURLE_OPERATION_TIMEDOUT;
      return {};
    }
    // Set before parking so that the callbacks can wake this fiber, and cleared afterwards so that
    // they do not disturb its later, unrelated waits.
    s.transfer.waiter = self;
    {
      // If the stop came just before this line, the callback runs at once in the constructor, and
      // that early unpark ends the following park immediately.
      std::stop_callback wake(stop, [self] { fiber::unpark(self); });
      fiber::park(s.last_heard + s.read_idle);
    }
    s.transfer.waiter = nullptr;
  }
}

// Any status, 3xx to 5xx included, is a value and not a failure. If the transfer breaks after the
// head, this still answers the code and the error comes out of `next`.
std::expected<int, Failure> Exchange::status(std::stop_token stop) {
  if (auto ok = pump(stop, false); !ok) return pass(ok);
  if (!state_->head_done) return std::unexpected(Failure::no_response);
  return static_cast<int>(state_->code);
}

std::optional<std::uint64_t> Exchange::content_length() const {
  // Curl reports -1 for an undeclared length; a declared zero is returned as zero.
  curl_off_t length = -1;
  if (curl::lib().easy_getinfo(state_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

std::optional<std::string> Exchange::header(std::string_view name) const {
  curl_header* found = nullptr;
  const std::string wanted(name);
  // Index 0 takes the first header of that name and -1 the last request. The value is copied
  // because curl may overwrite its struct at a later call.
  if (curl::lib().easy_header(state_->easy, wanted.c_str(), 0, CURLH_HEADER, -1, &found) != CURLHE_OK) return std::nullopt;
  return std::string(found->value);
}

bool Exchange::out_of_reach() const {
  switch (state_->result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return true;
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t at = 0;
      // A time-out counts only if no connection was made. If connecting took 120000 microseconds
      // and the server then fell silent, `at` is 120000 and the answer is false.
      return curl::lib().easy_getinfo(state_->easy, CURLINFO_CONNECT_TIME_T, &at) != CURLE_OK || at == 0;
    }
    default:
      return false;
  }
}

// Bytes received before a failure are delivered first: with "abc" buffered and the connection
// broken, one call returns "abc" and the next one `interrupted`. The stop token is looked at only
// when there is something to wait for.
std::expected<std::optional<std::string>, Failure> Exchange::next(std::stop_token stop) {
  State& s = *state_;
  if (s.buffer.empty() && !s.done) {
    if (auto ok = pump(stop, true); !ok) return pass(ok);
  }
  if (!s.buffer.empty()) return std::optional<std::string>(std::exchange(s.buffer, {}));
  if (s.result != CURLE_OK) return std::unexpected(s.head_done ? Failure::interrupted : Failure::no_response);
  return std::optional<std::string>();
}

Result<const Client*> Client::shared() {
  // Kept until the process ends, never destroyed: tasks may still use it
  // while other statics go.
  static const Result<const Client*> client = []() -> Result<const Client*> {
    Settings settings;
#ifdef ORVEL_TLS_ROOTS
    settings.roots = ORVEL_TLS_ROOTS;
#endif
    auto made = make(std::move(settings));
    if (!made) return pass(made);
    return made->release();
  }();
  return client;
}

Result<std::unique_ptr<Client>> Client::make(Settings settings) {
  auto pool = std::make_unique<Pool>();
  // curl::open has to succeed before lib() may be used, hence the order within the condition.
  if (!curl::open() || !(pool->share = curl::lib().share_init())) return fail(msg::kClientFailed);
  // The lock functions receive the Pool's address. It stays valid because the Pool is on the heap
  // and only its owning pointer moves into the Client.
  if (curl::lib().share_setopt(pool->share, CURLSHOPT_LOCKFUNC, &Pool::lock) != CURLSHE_OK ||
      curl::lib().share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock) != CURLSHE_OK ||
      curl::lib().share_setopt(pool->share, CURLSHOPT_USERDATA, pool.get()) != CURLSHE_OK ||
      curl::lib().share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
      curl::lib().share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK)
    return fail(msg::kClientFailed);
  return std::unique_ptr<Client>(new Client(std::move(settings), std::move(pool)));
}

Client::Client(Settings settings, std::unique_ptr<Pool> pool)
    : settings_(std::move(settings)), pool_(std::move(pool)) {}

Client::~Client() = default;

// Sets up the transfer without waiting for the network. Each failure on the way returns
// no_response, and State's destructor releases whatever was made so far.
std::expected<Exchange, Failure> Client::open(const Request& request) const {
  if (!valid_method(request.method)) return std::unexpected(Failure::no_response);
  auto state = std::make_unique<Exchange::State>();
  state->read_idle = request.read_idle.count() > 0 ? request.read_idle : settings_.read_idle;
  const auto connect_timeout =
      request.connect_timeout.count() > 0 ? request.connect_timeout : settings_.connect_timeout;
  // On the executor the transfer joins the worker's multi; with none to join, it gets its own.
  state->multi = fiber::transfers();
  state->driven = state->multi != nullptr;
  if (!state->driven) state->multi = curl::lib().multi_init();
  state->easy = curl::lib().easy_init();
  if (!state->multi || !state->easy) return std::unexpected(Failure::no_response);
  CURL* easy = state->easy;

  // curl adds Accept and, for larger bodies, Expect by itself; an empty
  // value removes a header.
  for (const char* removed : {"Accept:", "Expect:"}) state->headers = curl::lib().slist_append(state->headers, removed);
  bool typed = false;
  for (const auto& line : request.headers) {
    state->headers = curl::lib().slist_append(state->headers, line.c_str());
    // "Content-Type:" is 13 characters long, and the comparison ignores case, so "content-type:
    // text/plain" counts as well.
    if (line.size() >= 13 && curl::lib().strnequal(line.c_str(), "Content-Type:", 13)) typed = true;
  }
  bool with_body = request.body || request.method == "POST" || request.method == "PUT";
  // Curl would label a posted body as a form; the bare name removes that header.
  if (with_body && !typed) state->headers = curl::lib().slist_append(state->headers, "Content-Type:");
  if (!state->headers) return std::unexpected(Failure::no_response);

  // The chain stops at the first option curl refuses. NOSIGNAL keeps curl from using signals for
  // time-outs, which threads would share, and a total time-out of 0 means no limit.
  bool ok = curl::lib().easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl::lib().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https") == CURLE_OK &&
            curl::lib().easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
            curl::lib().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl::lib().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl::lib().easy_setopt(easy, CURLOPT_SHARE, pool_->share) == CURLE_OK &&
            curl::lib().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count())) == CURLE_OK &&
            curl::lib().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())) == CURLE_OK &&
            curl::lib().easy_setopt(easy, CURLOPT_HTTPHEADER, state->headers) == CURLE_OK &&
            curl::lib().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::State::on_header) == CURLE_OK &&
            curl::lib().easy_setopt(easy, CURLOPT_HEADERDATA, state.get()) == CURLE_OK &&
            curl::lib().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::State::on_body) == CURLE_OK &&
            curl::lib().easy_setopt(easy, CURLOPT_WRITEDATA, state.get()) == CURLE_OK &&
            curl::lib().easy_setopt(easy, CURLOPT_PRIVATE, state->driven ? &state->transfer : nullptr) == CURLE_OK;
  if (ok && request.proxy == Request::Proxy::none) {
    // A NOPROXY of "*" matches every host, so a proxy named by the environment is passed over too.
    ok = curl::lib().easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK && curl::lib().easy_setopt(easy, CURLOPT_NOPROXY, "*") == CURLE_OK;
  } else if (ok) {
    // The loopback development server never goes through a proxy.
    ok = curl::lib().easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1") == CURLE_OK;
  }
  if (ok && !request.user_agent.empty())
    ok = curl::lib().easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent.c_str()) == CURLE_OK;
  // The given roots alone: the system's folder of certificates is not asked.
  if (ok && !settings_.roots.empty())
    ok = curl::lib().easy_setopt(easy, CURLOPT_CAINFO, settings_.roots.c_str()) == CURLE_OK &&
         curl::lib().easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  if (ok && with_body) {
    const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    // The size must be set before COPYPOSTFIELDS, which otherwise copies only up to the first zero
    // byte. Copying matters because the caller's request may be gone while the transfer still
    // runs.
    ok = curl::lib().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
         curl::lib().easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.data()) == CURLE_OK;
  }
  // Curl already sends POST with a body and GET without one, so only other methods are named: PUT
  // with a body, DELETE without one, or GET with one.
  if (ok && request.method != (with_body ? "POST" : "GET"))
    ok = curl::lib().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
  if (!ok || curl::lib().multi_add_handle(state->multi, easy) != CURLM_OK) return std::unexpected(Failure::no_response);
  // Restarted here so that the set-up above does not count as the server's silence.
  state->last_heard = Clock::now();
  return Exchange(std::move(state));
}

Result<std::string> response_bytes(Exchange& exchange, std::size_t limit,
                                                        std::stop_token stop) {
  // Refuses by the declared length before any body is read. Without one, the check in the loop has
  // to catch the excess.
  if (auto declared = exchange.content_length(); declared && *declared > limit)
    return fail(msg::kResponseTooLarge);
  std::string body;
  while (true) {
    auto piece = exchange.next(stop);
    // A stop by the caller ends up as this sentence too, since the kind of failure is dropped.
    if (!piece) return fail(msg::kResponseInterrupted);
    if (!*piece) return body;
    // `body` never exceeds `limit`, so the subtraction cannot wrap. With a limit of 10 and 8 bytes
    // held, a piece of 2 fits and a piece of 3 is refused.
    if ((*piece)->size() > limit - body.size()) return fail(msg::kResponseTooLarge);
    body += **piece;
  }
}

}  // namespace orvel::net
