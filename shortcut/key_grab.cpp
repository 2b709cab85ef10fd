/*
 * Grabs chords on the X root window and turns their key events into handler calls. A State object
 * holds the display connection and an event thread; grab() and release() queue a job, wake that
 * thread through a pipe and block until it answers. Xlib reports request errors through a
 * process-wide callback, so a job clears last_error, sends its requests, syncs and then reads it.
 * A name table and the server's own key names lead from a chord's physical key to a keycode.
 * Destruction stops the thread before the connection is closed.
 */
#include "shortcut/key_grab.h"

#include <fcntl.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "shortcut/chord.h"
#include "shortcut/messages.h"

namespace orvel::shortcuts {
namespace {

std::mutex handler_mutex;
KeyGrabService::Handler& handler() {
  static KeyGrabService::Handler h;
  return h;
}

// Xlib reports errors to one process-wide function. Ours record the error of
// the request in flight on our own connections (only their event threads
// talk to them) and hand every other display's error to whoever was there
// before, such as the window toolkit.
std::mutex error_mutex;
XErrorHandler previous_error_handler = nullptr;
std::vector<Display*> our_displays;
// Kept per thread because Xlib calls the error function on the thread that is reading the
// connection, so two services cannot mix up their results.
thread_local unsigned char last_error = 0;

int on_x_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(error_mutex);
    for (Display* d : our_displays)
      if (d == display) {
        if (!last_error) last_error = event->error_code;
        return 0;
      }
    previous = previous_error_handler;
  }
  return previous ? previous(display, event) : 0;
}

void adopt_display(Display* display) {
  std::lock_guard lock(error_mutex);
  // Installs our function when the list goes from empty to one display. If it is still installed
  // from an earlier service, the returned pointer is our own, and storing that would make
  // on_x_error call itself without end.
  if (our_displays.empty()) {
    XErrorHandler before = XSetErrorHandler(on_x_error);
    if (before != on_x_error) previous_error_handler = before;
  }
  our_displays.push_back(display);
}

void forget_display(Display* display) {
  std::lock_guard lock(error_mutex);
  std::erase(our_displays, display);
}

// The keyboard map's name of each physical key, by chord key code.
std::optional<std::string> key_name(std::uint8_t code) {
  static constexpr std::string_view letters[] = {"AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08",
                                                 "AC07", "AC08", "AC09", "AB07", "AB06", "AD09", "AD10", "AD01", "AD04",
                                                 "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01"};
  // The code gives the table position: 0x1D is index 10, "AC08". Further down, 0x06 gives "AE01"
  // and 0xA9 gives "FK10", with a zero added only below ten.
  if (code >= 0x13 && code <= 0x2C) return std::string(letters[code - 0x13]);
  if (code == 0x05) return "AE10";
  if (code >= 0x06 && code <= 0x0E) return "AE0" + std::to_string(code - 0x05);
  if (code >= 0xA0 && code <= 0xB7) {
    unsigned n = code - 0xA0 + 1u;
    return std::string("FK") + (n < 10 ? "0" : "") + std::to_string(n);
  }
  static constexpr std::pair<std::uint8_t, std::string_view> named[] = {
      {0x00, "TLDE"}, {0x01, "BKSL"}, {0x02, "AD11"}, {0x03, "AD12"}, {0x04, "AB08"}, {0x0F, "AE12"},
      {0x2D, "AE11"}, {0x2E, "AB09"}, {0x2F, "AC11"}, {0x30, "AC10"}, {0x31, "AB10"}, {0x34, "BKSP"},
      {0x39, "RTRN"}, {0x3E, "SPCE"}, {0x3F, "TAB"},  {0x48, "DELE"}, {0x49, "END"},  {0x4B, "HOME"},
      {0x4C, "INS"},  {0x4D, "PGDN"}, {0x4E, "PGUP"}, {0x4F, "DOWN"}, {0x50, "LEFT"}, {0x51, "RGHT"},
      {0x52, "UP"},   {0x72, "ESC"}};
  for (const auto& [c, name] : named)
    if (c == code) return std::string(name);
  return std::nullopt;
}

// Alt and Super map to the fixed Mod1 and Mod4 bits. Control with Alt, 0x0009, becomes 0x0C, the
// form that deliver() compares.
unsigned int x_modifiers(std::uint32_t bits) {
  unsigned int mask = 0;
  if (bits & kAlt) mask |= Mod1Mask;
  if (bits & kControl) mask |= ControlMask;
  if (bits & kSuper) mask |= Mod4Mask;
  if (bits & kShift) mask |= ShiftMask;
  return mask;
}

// Caps Lock and Num Lock must not stop the chord.
constexpr std::array<unsigned int, 4> kLockVariants{0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned int kLocks = LockMask | Mod2Mask;

}  // namespace

struct KeyGrabService::State {
  Display* display = nullptr;
  Window root = 0;
  int wake[2] = {-1, -1};
  std::thread thread;

  // Work for the event thread; only it talks to the display.
  std::mutex mutex;
  struct Job {
    std::function<Result<void>()> run;
    std::promise<Result<void>> done;
  };
  std::vector<Job> work;
  bool stopping = false;
  bool gone = false;

  struct Grabbed {
    unsigned int keycode;
    unsigned int mask;
    std::uint32_t id;
  };
  std::vector<Grabbed> grabbed;  // event thread only

  // Blocks until the event thread has run the job, so a call from that thread would wait forever.
  // The pipe does not block: if it is full, the write is lost without harm, since the unread bytes
  // already wake the poll.
  Result<void> run(std::function<Result<void>()> job) {
    Job item{std::move(job), {}};
    auto done = item.done.get_future();
    {
      std::lock_guard lock(mutex);
      // Tested under the same lock that loop() holds while it sets gone and fails the queue, so no
      // job can slip in afterwards and leave its caller waiting.
      if (gone) return fail(messages::x_gone);
      work.push_back(std::move(item));
    }
    char b = 1;
    (void)!::write(wake[1], &b, 1);
    return done.get();
  }

  std::optional<unsigned int> keycode(std::uint8_t code) {
    auto name = key_name(code);
    if (!name) return std::nullopt;
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!keyboard) return std::nullopt;
    std::optional<unsigned int> found;
    if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
      // Key names fill up to four bytes and may lack a closing NUL, hence the bounded compare; a
      // shorter one such as "UP" must be followed by NUL. The lowest matching keycode wins.
      for (int k = keyboard->min_key_code; k <= keyboard->max_key_code && !found; ++k)
        if (std::strncmp(keyboard->names->keys[k].name, name->c_str(), XkbKeyNameLength) == 0 &&
            (name->size() == XkbKeyNameLength || keyboard->names->keys[k].name[name->size()] == '\0'))
          found = static_cast<unsigned int>(k);
    }
    XkbFreeNames(keyboard, XkbKeyNamesMask, True);
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
  }

  // A key grab matches the modifier state exactly, so one chord takes four grabs, one per lock
  // combination. These requests have no reply; XSync waits until the server has processed them,
  // which settles last_error before it is read.
  Result<void> grab(const GrabRequest& request) {
    auto code = keycode(request.key);
    if (!code) return fail(messages::x_no_key);
    unsigned int mask = x_modifiers(request.modifiers);
    last_error = 0;
    for (unsigned int lock : kLockVariants) XGrabKey(display, static_cast<int>(*code), mask | lock, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    if (last_error) {
      unsigned char error = last_error;
      // Whichever variants did succeed must not stay behind.
      for (unsigned int lock : kLockVariants) XUngrabKey(display, static_cast<int>(*code), mask | lock, root);
      XSync(display, False);
      last_error = 0;
      // BadAccess means another client already holds the combination. The controller compares the
      // error with this very message to set taken_, so it must stay distinct from the others.
      if (error == BadAccess) return fail(messages::x_grabbed);
      char text[256] = {};
      XGetErrorText(display, error, text, sizeof text);
      return fail(text);
    }
    grabbed.push_back({*code, mask, request.id});
    return {};
  }

  Result<void> release(const GrabRequest& request) {
    auto code = keycode(request.key);
    if (!code) return fail(messages::x_no_key);
    unsigned int mask = x_modifiers(request.modifiers);
    last_error = 0;
    for (unsigned int lock : kLockVariants) XUngrabKey(display, static_cast<int>(*code), mask | lock, root);
    XSync(display, False);
    // The entry goes even if the server reported an error, so deliver() stops reporting this id.
    std::erase_if(grabbed, [&](const Grabbed& g) { return g.id == request.id; });
    if (last_error) {
      char text[256] = {};
      XGetErrorText(display, last_error, text, sizeof text);
      last_error = 0;
      return fail(text);
    }
    return {};
  }

  void deliver(const XKeyEvent& key, bool pressed) {
    for (const Grabbed& g : grabbed) {
      // Compares the eight modifier bits without the locks, leaving out mouse buttons. Control+Alt
      // with Num Lock on arrives as 0x1C and becomes 0x0C, the stored mask.
      if (g.keycode != key.keycode || g.mask != (key.state & ~kLocks & 0xFF)) continue;
      // The handler runs on the event thread with this lock held, so it must not call
      // set_handler() or wait for a grab or release on the same service.
      std::lock_guard lock(handler_mutex);
      if (handler()) handler()(g.id, pressed);
    }
  }

  void loop() {
    pthread_setname_np(pthread_self(), "orvel-key-grab");
    for (;;) {
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress || event.type == KeyRelease) deliver(event.xkey, event.type == KeyPress);
      }
      std::vector<Job> jobs;
      {
        std::lock_guard lock(mutex);
        jobs.swap(work);
        if (stopping && jobs.empty()) return;
      }
      for (auto& job : jobs) job.done.set_value(job.run());
      // A job's sync can move key events into Xlib's own queue, where poll() does not see them.
      // Going round again drains that queue before the thread sleeps.
      if (!jobs.empty()) continue;
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char buffer[64];
        (void)!::read(wake[0], buffer, sizeof buffer);
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        std::lock_guard lock(mutex);
        gone = true;
        for (auto& job : work) job.done.set_value(fail(messages::x_gone));
        work.clear();
        return;
      }
    }
  }
};

KeyGrabService::KeyGrabService(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::shared_ptr<KeyGrabService>> KeyGrabService::start(std::string_view display_name) {
  // The display is used by the event thread alone (and here before it
  // starts), so Xlib needs no locking of its own.
  std::string name(display_name);
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) return fail(messages::x_no_display);
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    return fail(messages::x_no_xkb);
  }
  auto state = std::make_unique<State>();
  state->display = display;
  state->root = DefaultRootWindow(display);
  // Held keys repeat as presses only, not as release-press pairs.
  XkbSetDetectableAutoRepeat(display, True, nullptr);
  if (::pipe2(state->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    XCloseDisplay(display);
    return fail(messages::x_no_thread);
  }
  adopt_display(display);
  State* raw = state.get();
  try {
    // The thread keeps a raw pointer, which stays valid because moving the unique_ptr into the
    // service does not move the State itself.
    state->thread = std::thread([raw] { raw->loop(); });
  } catch (const std::system_error&) {
    forget_display(display);
    ::close(state->wake[0]);
    ::close(state->wake[1]);
    XCloseDisplay(display);
    return fail(messages::x_no_thread);
  }
  return std::shared_ptr<KeyGrabService>(new KeyGrabService(std::move(state)));
}

void KeyGrabService::set_handler(Handler h) {
  std::lock_guard lock(handler_mutex);
  handler() = std::move(h);
}

Result<void> KeyGrabService::grab(const GrabRequest& request) {
  State* s = state_.get();
  return s->run([s, request] { return s->grab(request); });
}

Result<void> KeyGrabService::release(const GrabRequest& request) {
  State* s = state_.get();
  return s->run([s, request] { return s->release(request); });
}

// Must not run on the event thread, which it joins. The display is closed after the join because
// the thread uses it until then; closing the connection also ends grabs still held on it.
KeyGrabService::~KeyGrabService() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  char b = 1;
  (void)!::write(state_->wake[1], &b, 1);
  state_->thread.join();
  forget_display(state_->display);
  XCloseDisplay(state_->display);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
}

}  // namespace orvel::shortcuts
