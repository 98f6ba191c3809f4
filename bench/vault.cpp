// Index-bound vault work at 1,000 / 10,000 / 100,000 items: unlock after the
// key derivation (key set + load index), building the item listing, the
// security report, and one item save (create and update, each with the full
// index save).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "items/views.hpp"
#include "security/report.hpp"
#include "wf/crypto/keys.hpp"
#include "wf/crypto/rng.hpp"
#include "wf/crypto/secret.hpp"
#include "wf/json.hpp"
#include "wf/vault/vault.hpp"

namespace {

using namespace wf;
using vault::Id;

// A fixed time in milliseconds, so that the generated entries and the report do not depend on the
// day of the run.
constexpr std::int64_t kNow = 1700000000000;

// Makes a repeatable id: the tag goes in byte 0 and n in bytes 8 to 15, lowest byte first, so 258
// gives byte 8 the value 2 and byte 9 the value 1. Different tags keep entries, folders, the vault
// and the created item apart even when n is equal.
Id id_for(std::uint64_t n, std::uint8_t tag) {
  Id id;
  id.bytes[0] = tag;
  for (int i = 0; i < 8; ++i) id.bytes[8 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return id;
}

// Everything follows from n alone, so calling it again with the same n gives the same entry, which
// BM_PutItemUpdate relies on. The remainders mix the cases: 21 is a secure note without a folder,
// 25 a login in folder 5 with a one-time code. For shared passwords, 0, 4 and 8 get "shared-0",
// and 12, 16 and 20 get "shared-1".
vault::IndexEntry make_entry(std::uint64_t n) {
  vault::IndexEntry e;
  e.id = id_for(n, 0x11);
  e.item_type = n % 7 == 0 ? "secure_note" : "login";
  e.name = "Account " + std::to_string(n) + " at Example Services";
  // The remainder by 20 and the tag 0xf0 match the 20 folders the fixture creates, so each
  // reference points to an existing folder.
  if (n % 3 != 0) e.folder = id_for(n % 20, 0xf0);
  e.tags = {"work", "shared-" + std::to_string(n % 10)};
  e.favorite = n % 11 == 0;
  e.created_at = kNow - static_cast<std::int64_t>(n) * 1000;
  e.updated_at = e.created_at + 5000;
  if (n % 2 == 0) e.last_used_at = kNow - 100;
  e.url_host = "login.site" + std::to_string(n) + ".example.com";
  e.has_totp = n % 5 == 0;
  e.attachment_count = n % 13 == 0 ? 1 : 0;
  e.password_updated_at = e.updated_at;
  e.strength_bits = static_cast<std::uint16_t>(40 + n % 60);
  // A quarter of the passwords are shared, three items to a password.
  e.reuse_tag = n % 4 == 0 ? "shared-" + std::to_string(n / 12) : vault::to_hex(e.id.bytes);
  // list_order sorts by this field, so it has to be filled in along with the name.
  e.name_lower = vault::lower_case(e.name);
  return e;
}

// A login's secret part with two fields. The id must equal that of the index entry it is saved
// with.
vault::ItemSecret make_record(const Id& id) {
  vault::ItemSecret s;
  s.id = id;
  s.fields.push_back(vault::Field{"username", "Username", vault::FieldKind::text,
                                  crypto::SecretString("someone@example.com")});
  s.fields.push_back(vault::Field{"password", "Password", vault::FieldKind::secret,
                                  crypto::SecretString("correct-horse-battery-staple")});
  return s;
}

// One saved vault per size, kept for the whole run.
struct Fixture {
  std::filesystem::path dir;
  crypto::Key mvk;
  vault::Vault unlocked;
  std::uintmax_t index_bytes = 0;

  // Assembles an unlocked vault by hand, with a random key in place of one derived from a
  // password, and saves its index. Any failure aborts, since figures from a half-built vault would
  // mean nothing.
  explicit Fixture(std::size_t n) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wf-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters in the string itself, so tmpl must be writable and
    // holds the real path afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    mvk = *crypto::random_key();
    unlocked.dir = dir;
    // The header carries the same id, as hex, that derive_key_set receives as bytes below. They
    // have to agree, because BM_UnlockWithoutKdf passes on only the header and the key.
    unlocked.header.vault_id = vault::to_hex(id_for(n, 0x5a).bytes);
    const auto vault_id = id_for(n, 0x5a).bytes;
    vault::VaultIndex index;
    index.updated_at = kNow;
    for (std::uint64_t f = 0; f < 20; ++f) {
      index.folders.push_back(vault::Folder{id_for(f, 0xf0), "Folder " + std::to_string(f), {}});
    }
    index.entries.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) index.entries.push_back(make_entry(i));
    unlocked.session.emplace(
        vault::Session{std::move(index), *crypto::derive_key_set(mvk, vault_id), kNow, kNow});
    // Puts the index on disk, where BM_UnlockWithoutKdf reads it and where its size is taken next.
    if (!vault::save_index(unlocked)) std::abort();
    index_bytes = std::filesystem::file_size(dir / "index.wfi");
  }
  ~Fixture() {
    // With an error code, remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Builds a vault on the first request for its size, outside the timed loops, and then shares it
// among all benchmarks. Changes made by one are seen by the next, so each has to leave the number
// of entries as it was. The cache is static, so the directories are removed at normal program
// exit.
Fixture& fixture(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[n];
  if (!slot) slot = std::make_unique<Fixture>(n);
  return *slot;
}

void BM_UnlockWithoutKdf(benchmark::State& state) {
  Fixture& fx = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    vault::Vault v;
    v.dir = fx.dir;
    v.header = fx.unlocked.header;
    // Each iteration starts from a locked vault and passes a copy of the key, so the fixture's own
    // key remains for the next one.
    auto r = vault::finish_unlock(v, crypto::Key(fx.mvk), kNow);
    if (!r) state.SkipWithError("unlock failed");
    benchmark::DoNotOptimize(v.session->index.entries.data());
  }
  state.counters["index_bytes"] = static_cast<double>(fx.index_bytes);
  state.SetComplexityN(state.range(0));
}

// The listing as the command answers it, in its steps: ordering, the summaries,
// and the reply's text.
enum class ListStep { order, build, text };

// Sorts pointers, so the large entries are neither copied nor moved. Equal names keep their index
// order. The pointers hold only as long as the entries vector is not changed.
std::vector<const vault::IndexEntry*> list_order(const std::vector<vault::IndexEntry>& entries) {
  std::vector<const vault::IndexEntry*> order;
  order.reserve(entries.size());
  for (const auto& e : entries) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return vault::natural_less(a->name_lower, b->name_lower);
  });
  return order;
}

json::Value list_json(const std::vector<const vault::IndexEntry*>& order) {
  json::Array out;
  out.reserve(order.size());
  for (const auto* e : order) out.push_back(app::items::summary_json(*e));
  return json::Value(std::move(out));
}

// Each variant runs the steps up to the one named, so the times are cumulative: the cost of
// building the summaries is the "summaries" time less the "order" time.
void BM_ItemsList(benchmark::State& state, ListStep upto) {
  Fixture& fx = fixture(static_cast<std::size_t>(state.range(0)));
  const auto& entries = fx.unlocked.session->index.entries;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto order = list_order(entries);
    if (upto == ListStep::order) continue;
    json::Value list = list_json(order);
    if (upto == ListStep::build) continue;
    crypto::WipingText text;
    json::append_to(text, list);
    bytes = text.size();
  }
  // bytes stays 0 in the variants that stop early, so only reply_text shows this counter.
  if (bytes != 0) state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.SetComplexityN(state.range(0));
}

void BM_SecurityReport(benchmark::State& state) {
  Fixture& fx = fixture(static_cast<std::size_t>(state.range(0)));
  std::size_t issues = 0;
  for (auto _ : state) {
    const auto r = app::security::build_report(fx.unlocked.session->index.entries, kNow);
    issues = r.issues.size();
  }
  state.counters["issues"] = static_cast<double>(issues);
  state.SetComplexityN(state.range(0));
}

// Saves an entry whose id, tagged 0x77, is not in the index, so that every iteration is an
// insertion.
void BM_PutItemCreate(benchmark::State& state) {
  Fixture& fx = fixture(static_cast<std::size_t>(state.range(0)));
  vault::Vault& v = fx.unlocked;
  const Id id = id_for(0, 0x77);
  const vault::ItemSecret record = make_record(id);
  for (auto _ : state) {
    vault::IndexEntry e = make_entry(0);
    // Replaces the id from make_entry, which would match existing entry 0 and turn the insertion
    // into an update.
    e.id = id;
    if (!vault::put_item_entry(v, std::move(e), record, kNow)) state.SkipWithError("save failed");
    // Removing the entry is not part of a save, so it is kept out of the time. It relies on the
    // new entry being the last one, and changes only the index in memory.
    state.PauseTiming();
    v.session->index.entries.pop_back();  // keep the size fixed
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}

// Saves over the entry in the middle of the index, number 500 of 1,000. The entry and the record
// carry the id it already has, so the index keeps its size.
void BM_PutItemUpdate(benchmark::State& state) {
  Fixture& fx = fixture(static_cast<std::size_t>(state.range(0)));
  vault::Vault& v = fx.unlocked;
  const std::uint64_t middle = static_cast<std::uint64_t>(state.range(0)) / 2;
  const vault::ItemSecret record = make_record(id_for(middle, 0x11));
  for (auto _ : state) {
    if (!vault::put_item_entry(v, make_entry(middle), record, kNow)) {
      state.SkipWithError("save failed");
    }
  }
  state.SetComplexityN(state.range(0));
}

// Starts with an arrow and has no semicolon, so it can follow a registration and be followed by
// further calls such as Complexity.
#define WF_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_UnlockWithoutKdf) WF_SIZES->Complexity(benchmark::oN);
// The third argument selects the last step and the second names the variant in the output. This
// one and the next ask for no linear fit, although the size is still reported to the library.
BENCHMARK_CAPTURE(BM_ItemsList, order, ListStep::order) WF_SIZES;
BENCHMARK_CAPTURE(BM_ItemsList, summaries, ListStep::build) WF_SIZES;
BENCHMARK_CAPTURE(BM_ItemsList, reply_text, ListStep::text) WF_SIZES->Complexity(benchmark::oN);
BENCHMARK(BM_SecurityReport) WF_SIZES->Complexity(benchmark::oN);
BENCHMARK(BM_PutItemCreate) WF_SIZES->Complexity(benchmark::oN);
BENCHMARK(BM_PutItemUpdate) WF_SIZES->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
