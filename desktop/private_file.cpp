/*
 * Builds the new content beside the target and swaps it in with one rename, so the target holds
 * either its old bytes or all of the new ones. A failing step ends the write with a message prefix
 * and the system's text. Until the rename succeeds, a failure also removes the temporary file;
 * after it, nothing is undone.
 */
#include "desktop/private_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include "desktop/messages.h"

namespace orvel::desktop {
namespace {

std::unexpected<std::string> failure(std::string_view prefix, int error) {
  return std::unexpected(std::string(prefix) + std::strerror(error));
}

std::string temporary_name() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // no random source
  std::string name = ".tmp";
  // sizeof counts the closing zero byte, so the bound is 62 and the index stays on a letter or
  // digit.
  for (int i = 0; i < 6; ++i) name += alphabet[randombytes_uniform(sizeof alphabet - 1)];
  return name;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, answering the errno of a failed close or 0.
  int close() {
    int result = ::close(fd_) == 0 ? 0 : errno;
    // Keeps the destructor from closing a number that may by then belong to another file.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace

std::expected<void, std::string> write_private(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(std::string(messages::write_folder) + ec.message());

  std::filesystem::path temporary;
  int fd = -1;
  // A taken name is replaced by a new one, 17 tries in all (attempt 0 to 16); other errors end the
  // write at once.
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = folder / temporary_name();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && (errno != EEXIST || attempt == 16)) return failure(messages::write_create, errno);
  }
  Descriptor file(fd);
  // Takes the error by value, so unlink can't change the errno being reported.
  auto abandon = [&](std::string_view prefix, int error) {
    ::unlink(temporary.c_str());
    return failure(prefix, error);
  };
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(messages::write_bytes, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that the new name can't reach the disk ahead of its content.
  if (::fsync(file.get()) != 0) return abandon(messages::write_bytes, errno);
  if (int error = file.close(); error != 0) return abandon(messages::write_bytes, error);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(messages::write_rename, errno);

  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The target already has the new bytes here, so this failure means only that the rename may not
  // survive a crash.
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) return failure(messages::write_flush, errno);
  return {};
}

}  // namespace orvel::desktop
