// Quick unlock on Linux: the key that opens the vault's second wrap lives only in
// this process, in memory the kernel keeps out of swap and core dumps, and every
// read of it first passes polkit's interactive check for this process. Nothing
// here reaches the disk or a keyring daemon, so a restart forgets the key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "wf/app/platform.hpp"

namespace wf::desktop {

inline constexpr char kUnlockAction[] = "com.tidewell.wrenfold.unlock";
// Fixed, so that no environment variable can send the check to another bus.
inline constexpr char kSystemBusAddress[] = "unix:path=/run/dbus/system_bus_socket";

// The authority that answers for this process.
class Authority {
 public:
  enum class Answer { authorized, dismissed, refused, unavailable };
  virtual ~Authority() = default;
  // Whether the authority answers and knows our action; never prompts.
  virtual bool action_installed() = 0;
  // The interactive check; waits for as long as the prompt is open.
  virtual Answer check() = 0;
};

// polkit's authority over GDBus, the subject being this process (pid and start
// time). The shipped program uses the system bus; tests hand in a private one.
class PolkitAuthority : public Authority {
 public:
  explicit PolkitAuthority(std::string bus_address = kSystemBusAddress)
      : address_(std::move(bus_address)) {}
  bool action_installed() override;
  Answer check() override;

 private:
  std::string address_;
};

// Up to kCapacity bytes in a page of its own: memfd_secret memory where the kernel
// offers it (not even the kernel's direct map sees it), else an anonymous page
// that is locked and left out of core dumps. Wiped and unmapped on release.
class SecretCell {
 public:
  static constexpr std::size_t kCapacity = 64;
  // Empty (ok() false) when no such page could be had.
  static SecretCell make();
  SecretCell() = default;
  SecretCell(SecretCell&& o) noexcept;
  SecretCell& operator=(SecretCell&& o) noexcept;
  SecretCell(const SecretCell&) = delete;
  SecretCell& operator=(const SecretCell&) = delete;
  ~SecretCell();

  bool ok() const noexcept { return page_ != nullptr; }
  bool from_memfd_secret() const noexcept { return secret_; }
  // False when the value does not fit.
  bool set(std::span<const std::uint8_t> value) noexcept;
  std::span<const std::uint8_t> value() const noexcept {
    return {static_cast<const std::uint8_t*>(page_), size_};
  }

 private:
  void release() noexcept;
  void* page_ = nullptr;
  std::size_t page_size_ = 0;
  std::size_t size_ = 0;
  bool secret_ = false;
};

class LinuxKeychain : public app::Keychain {
 public:
  // `prompting` hears true before the prompt and false after it: the window
  // loses its focus to the prompt, which is not the user leaving.
  explicit LinuxKeychain(std::unique_ptr<Authority> authority,
                         std::function<void(bool)> prompting = {})
      : authority_(std::move(authority)), prompting_(std::move(prompting)) {}

  bool create_access_control() override { return authority_->action_installed(); }
  int add(std::string_view account, std::span<const std::uint8_t> value) override;
  int update(std::string_view account, std::span<const std::uint8_t> value) override;
  int read(std::string_view account, crypto::SecretBytes& out) override;
  int remove(std::string_view account) override;
  int confirm_presence() override;
  std::string_view method_name() const override { return "system authentication"; }
  bool forgets_on_exit() const override { return true; }
  bool holds(std::string_view account) override;

 private:
  int status_of(Authority::Answer a) const;
  int ask();

  std::unique_ptr<Authority> authority_;
  std::function<void(bool)> prompting_;
  std::mutex mu_;
  std::map<std::string, SecretCell, std::less<>> items_;
};

}  // namespace wf::desktop
