/*
 * Holds small secrets in memory pages of their own and hands out a copy only after polkit has
 * approved this process. A stored value goes into a SecretCell, which is wiped whenever it is
 * replaced or dropped. A read finds the item, asks the authority, then finds the item again before
 * copying it out, since the map is unlocked while the prompt is open. The mutex guards the map and
 * the cells in it, and the authority's answers become keychain status codes at the end. D-Bus
 * failures are not reported in detail: they come out as "not installed" or "unavailable".
 */
#include "keychain_linux.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include <gio/gio.h>
#include <sodium.h>

namespace wf::desktop {

namespace {

constexpr char kAuthorityName[] = "org.freedesktop.PolicyKit1";
constexpr char kAuthorityPath[] = "/org/freedesktop/PolicyKit1/Authority";
constexpr char kAuthorityInterface[] = "org.freedesktop.PolicyKit1.Authority";
// Without this flag polkit answers at once instead of asking the user, so an action that needs
// authentication would never be granted.
constexpr guint32 kAllowUserInteraction = 1;
// A probe that gets no answer within this long counts as no authority.
constexpr int kProbeTimeoutMs = 5000;

#ifndef SYS_memfd_secret
// For C library headers that lack the number. On a kernel without the call, syscall() returns -1
// and SecretCell::make() takes its fallback page.
#define SYS_memfd_secret 447
#endif

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Connection = std::unique_ptr<GDBusConnection, Unref>;

// Opens a private connection, closed when the returned pointer goes. The message bus flag makes
// GDBus register with the bus daemon, without which it could not route calls to polkit. Null on
// failure, so callers test it first.
Connection connect(const std::string& address) {
  GError* err = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (err != nullptr) g_error_free(err);
  return Connection(c);
}

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Takes over the floating `args`, so callers never free them. A reply of another type than
// `reply_type` counts as an error and gives null, which lets callers unpack a non-null reply with
// the same type string.
Variant call(GDBusConnection* c, const char* method, GVariant* args, const char* reply_type,
             int timeout_ms) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, kAuthorityName, kAuthorityPath, kAuthorityInterface,
                                            method, args, G_VARIANT_TYPE(reply_type),
                                            G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
  if (err != nullptr) g_error_free(err);
  return Variant(r);
}

// Field 22 of /proc/self/stat: this process's start time in clock ticks, which
// together with the pid names it even after the pid is reused.
std::optional<std::uint64_t> start_time() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: count from its last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  // The first word after the ')' is field 3, the state, so twenty reads leave field 22 in `field`.
  // For "7 (a b) S 1 ...", i = 3 reads "S" and i = 4 reads "1".
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return std::nullopt;
  }
  try {
    return std::stoull(field);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

bool PolkitAuthority::action_installed() {
  Connection c = connect(address_);
  if (!c) return false;
  Variant r = call(c.get(), "EnumerateActions", g_variant_new("(s)", ""), "(a(ssssssuuua{ss}))",
                   kProbeTimeoutMs);
  if (!r) return false;
  GVariantIter* actions = nullptr;
  g_variant_get(r.get(), "(a(ssssssuuua{ss}))", &actions);
  bool found = false;
  GVariant* action = nullptr;
  // `found` is tested first: once the action is found no further child is fetched, which would be
  // a reference nobody releases.
  while (!found && (action = g_variant_iter_next_value(actions)) != nullptr) {
    const gchar* id = nullptr;
    // "&s" lends a pointer into `action`, so the comparison has to come before the unref.
    g_variant_get_child(action, 0, "&s", &id);
    found = std::strcmp(id, kUnlockAction) == 0;
    g_variant_unref(action);
  }
  g_variant_iter_free(actions);
  return found;
}

// Blocks the calling thread until the user has answered. Failing to read the start time, reach the
// bus or get a reply gives `unavailable`, which is kept apart from a refusal.
Authority::Answer PolkitAuthority::check() {
  const auto started = start_time();
  if (!started) return Answer::unavailable;
  Connection c = connect(address_);
  if (!c) return Answer::unavailable;
  GVariantBuilder subject;
  g_variant_builder_init(&subject, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&subject, "{sv}", "pid",
                        g_variant_new_uint32(static_cast<guint32>(getpid())));
  g_variant_builder_add(&subject, "{sv}", "start-time", g_variant_new_uint64(*started));
  g_variant_builder_add(&subject, "{sv}", "uid",
                        g_variant_new_int32(static_cast<gint32>(getuid())));
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
  // g_variant_new ends and consumes both builders, so neither is cleared here; `call` then takes
  // over the finished tuple.
  GVariant* args = g_variant_new("((sa{sv})sa{ss}us)", "unix-process", &subject, kUnlockAction,
                                 &details, kAllowUserInteraction, "");
  // The prompt stays open for as long as the user takes.
  Variant r = call(c.get(), "CheckAuthorization", args, "((bba{ss}))", G_MAXINT);
  if (!r) return Answer::unavailable;
  gboolean authorized = FALSE, challenge = FALSE;
  GVariantIter* result_details = nullptr;
  g_variant_get(r.get(), "((bba{ss}))", &authorized, &challenge, &result_details);
  bool dismissed = false;
  const gchar* key = nullptr;
  const gchar* value = nullptr;
  // The keys and values are borrowed from `r`, which outlives the loop.
  while (g_variant_iter_next(result_details, "{&s&s}", &key, &value)) {
    if (std::strcmp(key, "polkit.dismissed") == 0) dismissed = std::strcmp(value, "true") == 0;
  }
  g_variant_iter_free(result_details);
  // Authorization is looked at first, so a detail can't turn a yes into a no. A reply of (false,
  // true, no details) is a refusal: the challenge flag has no say.
  if (authorized) return Answer::authorized;
  return dismissed ? Answer::dismissed : Answer::refused;
}

// Tries memfd_secret first, then an anonymous page. Each failure leaves `page_` null, so a cell
// either has a protected page or none at all.
SecretCell SecretCell::make() {
  SecretCell cell;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return cell;
  cell.page_size_ = static_cast<std::size_t>(page);
  const int fd = static_cast<int>(syscall(SYS_memfd_secret, O_CLOEXEC));
  if (fd >= 0) {
    void* p = MAP_FAILED;
    // The new file has length zero; touching a mapping of it before it is given a size would raise
    // SIGBUS.
    if (ftruncate(fd, page) == 0) {
      p = mmap(nullptr, cell.page_size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    // The mapping keeps the memory alive without the descriptor.
    close(fd);
    if (p != MAP_FAILED) {
      cell.page_ = p;
      cell.secret_ = true;
      return cell;
    }
  }
  void* p =
      mmap(nullptr, cell.page_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return cell;
  // Both protections are required. If either is refused the page is given back, rather than
  // holding a secret that could reach swap or a core dump.
  if (mlock(p, cell.page_size_) != 0 || madvise(p, cell.page_size_, MADV_DONTDUMP) != 0) {
    munmap(p, cell.page_size_);
    return cell;
  }
  cell.page_ = p;
  return cell;
}

// The source is left with a null page, so only one cell ever wipes and unmaps it.
SecretCell::SecretCell(SecretCell&& o) noexcept
    : page_(std::exchange(o.page_, nullptr)),
      page_size_(o.page_size_),
      size_(std::exchange(o.size_, 0)),
      secret_(o.secret_) {}

SecretCell& SecretCell::operator=(SecretCell&& o) noexcept {
  if (this != &o) {
    release();
    page_ = std::exchange(o.page_, nullptr);
    page_size_ = o.page_size_;
    size_ = std::exchange(o.size_, 0);
    secret_ = o.secret_;
  }
  return *this;
}

SecretCell::~SecretCell() {
  release();
}

void SecretCell::release() noexcept {
  if (page_ == nullptr) return;
  // The whole page is wiped while it is still mapped and locked. A memfd_secret page was never
  // passed to mlock here, so it skips munlock.
  sodium_memzero(page_, page_size_);
  if (!secret_) munlock(page_, page_size_);
  munmap(page_, page_size_);
  page_ = nullptr;
  size_ = 0;
}

// Wipes the old value before copying, so a 32-byte value written over a 64-byte one leaves no
// tail. `value` must therefore not point into this same cell. A refused value leaves the old one
// in place.
bool SecretCell::set(std::span<const std::uint8_t> value) noexcept {
  if (page_ == nullptr || value.size() > kCapacity) return false;
  sodium_memzero(page_, page_size_);
  if (!value.empty()) std::memcpy(page_, value.data(), value.size());
  size_ = value.size();
  return true;
}

int LinuxKeychain::add(std::string_view account, std::span<const std::uint8_t> value) {
  std::lock_guard lk(mu_);
  if (items_.find(account) != items_.end()) return kDuplicateItem;
  SecretCell cell = SecretCell::make();
  // Covers two failures: no page could be had, or the value is longer than kCapacity. Neither
  // leaves an entry in the map.
  if (!cell.set(value)) return kNotAvailable;
  items_.emplace(std::string(account), std::move(cell));
  return kSuccess;
}

int LinuxKeychain::update(std::string_view account, std::span<const std::uint8_t> value) {
  std::lock_guard lk(mu_);
  auto it = items_.find(account);
  if (it == items_.end()) return kItemNotFound;
  return it->second.set(value) ? kSuccess : kNotAvailable;
}

int LinuxKeychain::read(std::string_view account, crypto::SecretBytes& out) {
  {
    // Nothing to release: no prompt.
    std::lock_guard lk(mu_);
    if (items_.find(account) == items_.end()) return kItemNotFound;
  }
  // The prompt holds no lock; the item may go meanwhile.
  const int status = ask();
  if (status != kSuccess) return status;
  std::lock_guard lk(mu_);
  auto it = items_.find(account);
  if (it == items_.end()) return kItemNotFound;
  // This span points into the cell, so the copy is made before the lock is released; a concurrent
  // update or remove would wipe the bytes under it.
  const auto v = it->second.value();
  out.assign(v.begin(), v.end());
  return kSuccess;
}

bool LinuxKeychain::holds(std::string_view account) {
  std::lock_guard lk(mu_);
  return items_.find(account) != items_.end();
}

int LinuxKeychain::remove(std::string_view account) {
  std::lock_guard lk(mu_);
  auto it = items_.find(account);
  if (it == items_.end()) return kItemNotFound;
  // Erasing the entry destroys its cell, which wipes and unmaps the page.
  items_.erase(it);
  return kSuccess;
}

int LinuxKeychain::confirm_presence() {
  return ask();
}

// Must be called without `mu_`, as the prompt can stay open for as long as the user likes and
// would block the other keychain calls. The callback brackets the check, so the window can tell
// the prompt from the user leaving.
int LinuxKeychain::ask() {
  if (prompting_) prompting_(true);
  const int status = status_of(authority_->check());
  if (prompting_) prompting_(false);
  return status;
}

int LinuxKeychain::status_of(Authority::Answer a) const {
  switch (a) {
    case Authority::Answer::authorized:
      return kSuccess;
    case Authority::Answer::dismissed:
      return kUserCanceled;
    case Authority::Answer::refused:
      return kAuthFailed;
    case Authority::Answer::unavailable:
      break;
  }
  return kNotAvailable;
}

}  // namespace wf::desktop
