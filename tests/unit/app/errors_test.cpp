#include <gtest/gtest.h>

#include "wf/app/args.hpp"
#include "wf/app/errors.hpp"

namespace wf::app {
namespace {

using K = vault::VaultError::Kind;

TEST(ErrorRecord, EveryKindHasItsCodeAndMessage) {
  struct Case {
    K kind;
    const char* code;
    const char* message;
  } cases[] = {
      {K::wrong_password, "wrong_password", "That master password did not unlock the vault."},
      {K::locked, "locked", "The vault is locked."},
      {K::no_vault, "no_vault", "No vault has been created yet."},
      {K::vault_exists, "vault_exists", "A vault already exists at this location."},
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
    EXPECT_EQ(json::to_string(rec), std::string("{\"code\":\"") + c.code + "\",\"message\":\"" +
                                        c.message + "\"}");
  }
}

TEST(ErrorRecord, OnlyALockOutCarriesRetryAfter) {
  auto e = vault::VaultError::rate_limited(30);
  EXPECT_EQ(json::to_string(CommandError(e).to_json()),
            R"({"code":"rate_limited","message":"Too many failed attempts.","retryAfterSecs":30})");
  EXPECT_EQ(e.text(), "too many failed unlock attempts; try again in 30 seconds");
  auto io = vault::VaultError::storage(std::make_error_code(std::errc::no_space_on_device));
  EXPECT_NE(io.text().find("storage error"), std::string::npos);
  EXPECT_EQ(CommandError(io).to_json().find("retryAfterSecs"), nullptr);
  EXPECT_EQ(CommandError::plain("x").to_json(), json::Value("x"));
}

TEST(Args, DecodesWithTheBridgeTexts) {
  auto obj = json::parse(R"({"id": 7, "name": "n", "flag": true, "none": null, "big": 4294967296})");
  ASSERT_TRUE(obj);
  Args args("item_get", *obj);
  EXPECT_EQ(args.string("missing").error().message(), "command item_get missing required key missing");
  EXPECT_EQ(args.string("id").error().message(),
            "invalid args `id` for command `item_get`: invalid type: integer `7`, expected a string");
  EXPECT_TRUE(args.string("id").error().is_plain());
  EXPECT_EQ(*args.string("name"), "n");
  EXPECT_EQ(args.optional_string("absent").value(), std::nullopt);
  EXPECT_EQ(args.optional_string("none").value(), std::nullopt);
  EXPECT_EQ(args.optional_string("name").value(), "n");
  EXPECT_FALSE(args.optional_string("flag").has_value());
  EXPECT_EQ(args.u32("big").error().message(),
            "invalid args `big` for command `item_get`: invalid value: integer `4294967296`, "
            "expected u32");
  EXPECT_EQ(*args.u64("big"), 4294967296u);
  EXPECT_EQ(args.boolean("name").error().message(),
            "invalid args `name` for command `item_get`: invalid type: string \"n\", expected a "
            "boolean");
}

}  // namespace
}  // namespace wf::app
