/*
 * Checks both ends of a command's bridge: how failures turn into JSON and how JSON arguments turn
 * into structs. A vault error is wrapped in CommandError and serialised to a record with a code
 * and a message, while a plain error becomes a bare string. The argument tests describe two small
 * structs through fields_of, parse JSON text, pass it to decode_args and compare either the
 * decoded members or the exact error text.
 */
#include <gtest/gtest.h>

#include "wf/app/args.hpp"
#include "wf/app/errors.hpp"

namespace wf::app {
namespace {

using K = vault::VaultError::Kind;

// The whole serialised text is compared, so the order of the members, code before message, is
// fixed here as well as their words.
TEST(ErrorRecord, EveryKindHasItsCodeAndMessage) {
  // Codes need not be unique: storage and codec both give storage_error and differ only in the
  // message. The rate-limited error is left to the next test because its record has a third
  // member.
  struct Case {
    K kind;
    const char* code;
    const char* message;
  } cases[] = {
      {K::wrong_password, "wrong_password", "That master password did not unlock the vault."},
      {K::locked, "locked", "The vault is locked."},
      {K::no_vault, "no_vault", "No vault has been created yet."},
      {K::vault_exists, "vault_exists", "A vault already exists on this computer."},
      {K::not_found, "not_found", "That item no longer exists."},
      {K::unsupported_version, "unsupported_version",
       "This vault was written by a different version of Wrenfold and cannot be opened safely."},
      {K::corrupted, "corrupted",
       "The vault data failed its integrity check. It may have been modified or damaged."},
      {K::bad_identifier, "bad_identifier", "That reference is not valid."},
      {K::weak_master_password, "weak_master_password", "That master password is too short."},
      {K::already_open, "already_open", "This vault is already open in another window."},
      {K::too_large, "too_large", "That file is larger than the vault accepts."},
      {K::crypto, "crypto_error", "A cryptographic operation failed."},
      {K::storage, "storage_error", "The vault could not be read or written."},
      {K::codec, "storage_error", "The vault data could not be decoded."},
  };
  for (const auto& c : cases) {
    json::Value rec = CommandError(vault::VaultError(c.kind)).to_json();
    EXPECT_EQ(json::to_string(rec),
              std::string("{\"code\":\"") + c.code + "\",\"message\":\"" + c.message + "\"}");
  }
}

// The wait of 30 seconds appears as a number in the record and again in text(), whose wording
// differs from the record's message.
TEST(ErrorRecord, OnlyALockOutCarriesRetryAfter) {
  auto e = vault::VaultError::rate_limited(30);
  EXPECT_EQ(json::to_string(CommandError(e).to_json()),
            R"({"code":"rate_limited","message":"Too many failed attempts.","retryAfterSecs":30})");
  EXPECT_EQ(e.text(), "too many failed unlock attempts; try again in 30 seconds");
  // A storage error is built from a system error code, yet its record must not gain the retry
  // member. find returns a null pointer for a member that is absent.
  auto io = vault::VaultError::storage(std::make_error_code(std::errc::no_space_on_device));
  EXPECT_NE(io.text().find("storage error"), std::string::npos);
  EXPECT_EQ(CommandError(io).to_json().find("retryAfterSecs"), nullptr);
  EXPECT_EQ(CommandError::plain("x").to_json(), json::Value("x"));
}

// One member for each kind of decoding under test: a required string, an optional that may be
// null, two integer widths and a boolean.
struct GetArgs {
  std::string id;
  std::optional<std::string> folder;
  std::uint32_t count = 0;
  std::uint64_t size = 0;
  bool flag = false;
};
// The json::Tag<GetArgs> parameter makes this namespace an associated one, so argument-dependent
// lookup can find the function from templates in headers read earlier. Only id lacks
// json::optional, which is why an empty object fails on id and on nothing else.
constexpr auto fields_of(json::Tag<GetArgs>) {
  return json::record<GetArgs>("GetArgs", json::Order::declared, json::field<&GetArgs::id>("id"),
                               json::field<&GetArgs::folder>("folder", json::optional),
                               json::field<&GetArgs::count>("count", json::optional),
                               json::field<&GetArgs::size>("size", json::optional),
                               json::field<&GetArgs::flag>("flag", json::optional));
}

// Arguments of null are treated like an empty object: both report the missing id. The integer rows
// sit on the edges of the types: 4294967295 is the largest u32, so 4294967296 is refused for count
// but accepted for size.
TEST(Args, DecodesWithTheBridgeTexts) {
  struct Case {
    std::string_view args;
    std::string_view error;  // empty: decodes
  };
  const Case cases[] = {
      {R"({})", "command item_get missing required key id"},
      {R"(null)", "command item_get missing required key id"},
      {R"({"id": 7})",
       "invalid args `id` for command `item_get`: invalid type: integer `7`, expected a string"},
      {R"({"id": "n", "folder": null, "count": 4294967295, "size": 4294967296, "flag": true})", ""},
      {R"({"id": "n", "folder": true})",
       "invalid args `folder` for command `item_get`: invalid type: boolean `true`, expected a "
       "string"},
      {R"({"id": "n", "count": 4294967296})",
       "invalid args `count` for command `item_get`: invalid value: integer `4294967296`, "
       "expected u32"},
      {R"({"id": "n", "size": -1})",
       "invalid args `size` for command `item_get`: invalid value: integer `-1`, expected u64"},
      {R"({"id": "n", "flag": "n"})",
       "invalid args `flag` for command `item_get`: invalid type: string \"n\", expected a "
       "boolean"},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.args);
    // Stops on bad JSON in the table itself, since v is dereferenced next.
    ASSERT_TRUE(v) << c.args;
    auto got = decode_args<GetArgs>("item_get", *v);
    // A single row decodes, so its expected values are written out here instead of in the table.
    // Another accepted row would have to carry the same values. The null folder in it must come
    // out as an empty optional.
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.args << ": " << got.error().message();
      EXPECT_EQ(got->id, "n");
      EXPECT_EQ(got->folder, std::nullopt);
      EXPECT_EQ(got->count, 4294967295u);
      EXPECT_EQ(got->size, 4294967296u);
      EXPECT_TRUE(got->flag);
    } else {
      ASSERT_FALSE(got) << c.args;
      // Argument errors are plain, so they reach the caller as a bare string and not as a record
      // with a code.
      EXPECT_TRUE(got.error().is_plain());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(ErrorRecord, ComparesByVaultKindNotByCodeText) {
  EXPECT_TRUE(CommandError(vault::VaultError(K::locked)) == K::locked);
  EXPECT_FALSE(CommandError(vault::VaultError(K::locked)) == K::no_vault);
  // A record can be built from a kind with its own message: it keeps the kind's code and still
  // compares equal to the kind. A record built from a code string has no kind to compare, even
  // when the text matches.
  const CommandError own = CommandError::record(K::wrong_password, "In other words.");
  EXPECT_TRUE(own == K::wrong_password);
  EXPECT_EQ(own.code(), "wrong_password");
  EXPECT_EQ(own.message(), "In other words.");
  // A record that only shares a code's text is no vault failure.
  EXPECT_FALSE(CommandError::record("locked", "The vault is locked.") == K::locked);
}

struct RefArgs {
  vault::Id id;
  std::optional<vault::Id> folder;
  std::string name;
};
// The second template argument names the reader for a member. The readers let an id that is text
// but malformed pass for the moment, so that the members after it are still examined.
constexpr auto fields_of(json::Tag<RefArgs>) {
  return json::record<RefArgs>("RefArgs", json::Order::declared,
                               json::field<&RefArgs::id, read_id>("id"),
                               json::field<&RefArgs::folder, read_optional_id>("folder"),
                               json::field<&RefArgs::name>("name"));
}

// There are two stages. A value of the wrong JSON type, such as id 7, fails at once as a plain
// error; the text of an id is judged only after the last member was read. So id "x" with no name
// reports the missing name, and id "x" with a good name gives the bad_identifier record.
TEST(Args, IdsAreJudgedAfterEveryOtherArgumentAsTheVaultJudgesThem) {
  // 32 hex digits form a valid id. Adding "z" makes 33 characters with a non-hex one, which shows
  // that the folder is judged as strictly as the id.
  const std::string good(32, 'a');
  const std::string other(32, 'b');
  // The two fields give three outcomes: an empty plain with bad_id false means the row decodes, a
  // text in plain means that exact argument error, and bad_id means the record.
  struct Case {
    std::string args;
    std::string_view plain;  // a plain argument error
    bool bad_id = false;     // else the bad_identifier record
  };
  const Case cases[] = {
      {R"({"id": ")" + good + R"(", "folder": ")" + other + R"(", "name": "n"})", {}, false},
      {R"({"id": ")" + good + R"(", "folder": null, "name": "n"})", {}, false},
      {R"({"id": "x", "folder": null, "name": "n"})", {}, true},
      {R"({"id": ")" + good + R"(", "folder": ")" + good + R"(z", "name": "n"})", {}, true},
      // A later argument's own error comes first.
      {R"({"id": "x", "folder": null})", "command item_move missing required key name", false},
      {R"({"id": "x", "folder": null, "name": 1})",
       "invalid args `name` for command `item_move`: invalid type: integer `1`, expected a "
       "string",
       false},
      {R"({"id": 7, "folder": null, "name": "n"})",
       "invalid args `id` for command `item_move`: invalid type: integer `7`, expected a string",
       false},
      {R"({"id": ")" + good + R"(", "folder": 7, "name": "n"})",
       "invalid args `folder` for command `item_move`: invalid type: integer `7`, expected a "
       "string",
       false},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.args);
    ASSERT_TRUE(v) << c.args;
    auto got = decode_args<RefArgs>("item_move", *v);
    if (c.plain.empty() && !c.bad_id) {
      ASSERT_TRUE(got) << c.args << ": " << got.error().message();
      EXPECT_EQ(got->id.hex(), good);
      EXPECT_EQ(got->name, "n");
      continue;
    }
    ASSERT_FALSE(got) << c.args;
    if (c.bad_id) {
      EXPECT_EQ(json::to_string(got.error().to_json()),
                R"({"code":"bad_identifier","message":"That reference is not valid."})")
          << c.args;
    } else {
      EXPECT_TRUE(got.error().is_plain()) << c.args;
      EXPECT_EQ(got.error().message(), c.plain);
    }
  }
}

}  // namespace
}  // namespace wf::app
