#include "items/model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "items/views.hpp"
#include "wf/json.hpp"

namespace wf::app::items {
namespace {

using vault::FieldKind;

const std::string kIdText = "0123456789abcdef0123456789abcdef";

vault::Id test_id() {
  return *vault::parse_id(kIdText);
}

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

FieldInput field(std::string key, std::string value, FieldKind kind = FieldKind::text) {
  return FieldInput{key, key, kind, crypto::SecretString(value)};
}

ItemInput input_with(std::vector<FieldInput> fields) {
  ItemInput in;
  in.item_type = "login";
  in.name = "Example";
  in.fields = std::move(fields);
  return in;
}

vault::ItemSecret record_with_password(std::string_view pw) {
  vault::ItemSecret r;
  r.id = test_id();
  r.fields.push_back(
      vault::Field{"password", "Password", FieldKind::secret, crypto::SecretString(pw)});
  return r;
}

// ---- Templates ----

TEST(ItemTemplates, EveryTypeHasItsFieldsInOrder) {
  struct Case {
    std::string_view type;
    std::vector<std::string_view> keys;
  };
  const std::vector<Case> cases = {
      {"login", {"username", "password", "url"}},
      {"secure_note", {}},
      {"credit_card", {"cardholder", "number", "expiry", "cvv", "pin"}},
      {"identity", {"full_name", "email", "phone", "address", "id_number"}},
      {"api_key", {"service", "password", "secret", "environment"}},
      {"ssh_key", {"host", "username", "private_key", "public_key", "passphrase"}},
      {"wi_fi", {"ssid", "password", "security"}},
      {"software_license", {"product", "license_key", "licensed_to", "purchased"}},
      {"recovery_codes", {"codes"}},
      {"totp", {"account"}},
      {"custom_secret", {"value"}},
  };
  ASSERT_EQ(item_types().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(item_types()[i].name, cases[i].type);
    const ItemType* t = find_item_type(cases[i].type);
    ASSERT_NE(t, nullptr) << cases[i].type;
    std::vector<std::string_view> keys;
    for (const auto& f : t->fields) keys.push_back(f.key);
    EXPECT_EQ(keys, cases[i].keys) << cases[i].type;
  }
  EXPECT_EQ(find_item_type("Login"), nullptr);
  EXPECT_EQ(find_item_type(""), nullptr);
}

TEST(ItemTemplates, JsonFormAndApiKeyUnderPassword) {
  EXPECT_EQ(json::to_string(template_json(*find_item_type("secure_note"))), "[]");
  EXPECT_EQ(json::to_string(template_json(*find_item_type("login"))),
            R"([{"key":"username","label":"Username","kind":"text","value":""},)"
            R"({"key":"password","label":"Password","kind":"secret","value":""},)"
            R"({"key":"url","label":"Website","kind":"url","value":""}])");
  const ItemType* api = find_item_type("api_key");
  EXPECT_EQ(api->fields[1].label, "API Key");
  EXPECT_EQ(api->fields[1].kind, FieldKind::secret);
  const ItemType* identity = find_item_type("identity");
  EXPECT_EQ(identity->fields[3].kind, FieldKind::multiline);
  vault::ItemSecret r = new_record(test_id(), *find_item_type("credit_card"));
  ASSERT_EQ(r.fields.size(), 5u);
  EXPECT_EQ(r.fields[4].label, "PIN");
  EXPECT_TRUE(r.fields[4].value.empty());
  EXPECT_FALSE(r.totp.has_value());
}

// ---- Decoding ----

std::expected<ItemInput, std::string> decode_item_input(json::Value v) {
  return json::decode<ItemInput>(v);
}

std::expected<std::string, std::string> decode_item_type(json::Value v) {
  std::string out;
  if (auto r = read_item_type(v, out); !r) return std::unexpected(r.error());
  return out;
}

constexpr std::string_view kGoodInput =
    R"({"itemType":"login","name":" Mail ","folder":null,"tags":["a"],"favorite":true,)"
    R"("fields":[{"key":"password","label":"Password","kind":"secret","value":"pw"}],)"
    R"("notes":"n","totp":" JBSWY3DP "})";

TEST(ItemInputDecoding, AcceptsAFullInputAndOptionalMembersMayBeAbsent) {
  auto in = decode_item_input(parse(kGoodInput));
  ASSERT_TRUE(in.has_value()) << in.error();
  EXPECT_EQ(in->item_type, "login");
  EXPECT_EQ(in->name, " Mail ");
  EXPECT_FALSE(in->folder.has_value());
  EXPECT_TRUE(in->favorite);
  ASSERT_EQ(in->fields.size(), 1u);
  EXPECT_EQ(in->fields[0].kind, FieldKind::secret);
  EXPECT_EQ(in->fields[0].value.view(), "pw");
  EXPECT_EQ(in->notes.view(), "n");
  ASSERT_TRUE(in->totp.has_value());

  auto minimal = decode_item_input(parse(
      R"({"itemType":"secure_note","name":"","tags":[],"favorite":false,"fields":[],"notes":"","extra":1})"));
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_FALSE(minimal->folder.has_value());
  EXPECT_FALSE(minimal->totp.has_value());
}

TEST(ItemInputDecoding, RejectsWithSerdeStyleReasons) {
  struct Case {
    std::string_view json;
    std::string_view reason;
  };
  const std::vector<Case> cases = {
      {R"("x")", R"(invalid type: string "x", expected struct ItemInput)"},
      {R"({"itemType":"bogus"})",
       "unknown variant `bogus`, expected one of `login`, `secure_note`, `credit_card`, "
       "`identity`, `api_key`, `ssh_key`, `wi_fi`, `software_license`, `recovery_codes`, "
       "`totp`, `custom_secret`"},
      {R"({"itemType":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"name":"a","tags":[],"favorite":false,"fields":[],"notes":""})",
       "missing field `itemType`"},
      {R"({"itemType":"login","tags":[],"favorite":false,"fields":[],"notes":""})",
       "missing field `name`"},
      {R"({"itemType":"login","name":"a","favorite":false,"fields":[],"notes":""})",
       "missing field `tags`"},
      {R"({"itemType":"login","name":"a","tags":[],"fields":[],"notes":""})",
       "missing field `favorite`"},
      {R"({"itemType":"login","name":"a","tags":[],"favorite":false,"notes":""})",
       "missing field `fields`"},
      {R"({"itemType":"login","name":"a","tags":[],"favorite":false,"fields":[]})",
       "missing field `notes`"},
      {R"({"tags":"a"})", R"(invalid type: string "a", expected a sequence)"},
      {R"({"tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"favorite":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"folder":7})", "invalid type: integer `7`, expected a string"},
      {R"({"totp":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"fields":[1]})", "invalid type: integer `1`, expected struct FieldInput"},
      {R"({"fields":[{"key":"k","label":"l","kind":"password","value":""}]})",
       "unknown variant `password`, expected one of `text`, `secret`, `url`, `multiline`"},
      {R"({"fields":[{"key":"k","label":"l","kind":"text"}]})", "missing field `value`"},
      {R"({"fields":[{"label":"l","kind":"text","value":""}]})", "missing field `key`"},
      {R"({"fields":[{"key":"k","label":null,"kind":"text","value":""}]})",
       "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    auto in = decode_item_input(parse(c.json));
    ASSERT_FALSE(in.has_value()) << c.json;
    EXPECT_EQ(in.error(), c.reason) << c.json;
  }
}

TEST(ItemInputDecoding, ItemTypeAloneAsInTemplateRequests) {
  EXPECT_EQ(decode_item_type(parse(R"("wi_fi")")).value(), "wi_fi");
  EXPECT_FALSE(decode_item_type(parse(R"("WI_FI")")).has_value());
  EXPECT_FALSE(decode_item_type(parse(R"({"a":null,"b":null})")).has_value());
}

// ---- Apply input ----

TEST(ApplyInput, PasswordHistoryRules) {
  struct Case {
    std::string_view what;
    std::optional<std::string_view> old_pw;  // none: the record has no password field
    std::vector<FieldInput> fields;
    bool keep;
    std::optional<std::string_view> appended;
  };
  const std::vector<Case> cases = {
      {"changed", "a", {field("password", "b")}, true, "a"},
      {"unchanged", "a", {field("password", "a")}, true, std::nullopt},
      {"emptied", "a", {field("password", "")}, true, std::nullopt},
      {"removed", "a", {field("username", "a")}, true, std::nullopt},
      {"history off", "a", {field("password", "b")}, false, std::nullopt},
      {"was empty", "", {field("password", "b")}, true, std::nullopt},
      {"no field before", std::nullopt, {field("password", "b")}, true, std::nullopt},
      {"first field counts",
       "a",
       {field("password", "a"), field("password", "z")},
       true,
       std::nullopt},
      {"case differs", "a", {field("password", "A")}, true, "a"},
  };
  for (const Case& c : cases) {
    vault::ItemSecret r;
    if (c.old_pw) r = record_with_password(*c.old_pw);
    r.history.push_back(vault::PasswordHistoryEntry{crypto::SecretString("older"), 5});
    apply_input(r, input_with(c.fields), c.keep, 1000);
    ASSERT_EQ(r.history.size(), c.appended ? 2u : 1u) << c.what;
    EXPECT_EQ(r.history[0].value.view(), "older") << c.what;
    if (c.appended) {
      EXPECT_EQ(r.history[1].value.view(), *c.appended) << c.what;
      EXPECT_EQ(r.history[1].replaced_at, 1000) << c.what;
    }
  }
}

TEST(ApplyInput, ReplacesFieldsNotesAndTrimsTotp) {
  vault::ItemSecret r = new_record(test_id(), *find_item_type("login"));
  r.notes = crypto::SecretString("old notes");
  r.totp = crypto::SecretString("OLD");
  r.attachments.push_back(test_id());

  ItemInput in = input_with({field("b", "2", FieldKind::url), field("a", "1")});
  in.notes = crypto::SecretString("new notes");
  in.totp = crypto::SecretString("  otpauth://totp/x?secret=JBSWY3DP \n");
  apply_input(r, in, true, 1);
  ASSERT_EQ(r.fields.size(), 2u);
  EXPECT_EQ(r.fields[0].key, "b");
  EXPECT_EQ(r.fields[0].kind, FieldKind::url);
  EXPECT_EQ(r.fields[1].value.view(), "1");
  EXPECT_EQ(r.notes.view(), "new notes");
  EXPECT_EQ(r.totp->view(), "otpauth://totp/x?secret=JBSWY3DP");
  EXPECT_EQ(r.attachments.size(), 1u);

  for (std::optional<std::string_view> blank :
       {std::optional<std::string_view>(" \t "), std::optional<std::string_view>()}) {
    ItemInput none = input_with({});
    if (blank) none.totp = crypto::SecretString(*blank);
    apply_input(r, none, true, 2);
    EXPECT_FALSE(r.totp.has_value());
    EXPECT_TRUE(r.fields.empty());
  }
}

// ---- Derive entry ----

TEST(DeriveEntry, NameTagsFolderAndCounts) {
  ItemInput in = input_with({});
  in.name = "\u00a0 Bank \t";
  in.tags = {" work ", "", "work", "  "};
  in.favorite = true;
  in.folder = "FEDCBA9876543210FEDCBA9876543210";  // no such folder: stored anyway
  vault::ItemSecret r;
  r.totp = crypto::SecretString("x");
  r.attachments = {test_id(), test_id()};
  auto e = derive_entry(test_id(), in, r, nullptr, 10, 20);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->name, "Bank");
  EXPECT_EQ(e->name_lower, "bank");
  EXPECT_EQ(e->tags, (std::vector<std::string>{"work", "work"}));
  ASSERT_TRUE(e->folder.has_value());
  EXPECT_EQ(e->folder->hex(), "fedcba9876543210fedcba9876543210");
  EXPECT_TRUE(e->favorite);
  EXPECT_EQ(e->item_type, "login");
  EXPECT_EQ(e->created_at, 10);
  EXPECT_EQ(e->updated_at, 20);
  EXPECT_FALSE(e->last_used_at.has_value());
  EXPECT_TRUE(e->has_totp);
  EXPECT_EQ(e->attachment_count, 2u);
  EXPECT_FALSE(e->reuse_tag.has_value());
  EXPECT_FALSE(e->strength_bits.has_value());
  EXPECT_FALSE(e->password_updated_at.has_value());

  in.folder = "not-an-id";
  auto bad = derive_entry(test_id(), in, r, nullptr, 10, 20);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error() == vault::VaultError::Kind::bad_identifier);
}

TEST(DeriveEntry, UrlHost) {
  struct Case {
    std::string_view value;
    std::optional<std::string_view> host;
  };
  const std::vector<Case> cases = {
      {"https://user:pw@Mail.EXAMPLE.com:8443/inbox?x=1#top", "mail.example.com"},
      {"example.org/login", "example.org"},
      {"  Example.org  ", "example.org"},
      {"Mailto:Someone", std::nullopt},  // no "://": https, with a port that is no number
      {"mailto:someone@Example.com", "example.com"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", "path"},  // slashes after the scheme are skipped, as browsers do
      {"ftp://a@b@Host", "host"},
      {"host?q=a/b", "host"},
      {"http://x.com#frag/y", "x.com"},
      {"HTTPS://ÉCOLE.fr/", "école.fr"},  // read as a browser does, shown in Unicode
      {"https://xn--cole-9oa.fr/", "école.fr"},
      {"https://xn--a.example/", std::nullopt},  // no valid IDNA label: a browser refuses it
      {"a://b://c", "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(url_host(c.value), c.host ? std::optional<std::string>(*c.host) : std::nullopt)
        << c.value;
  }
  // Only the first "url" field counts.
  vault::ItemSecret r;
  r.fields.push_back(vault::Field{"url", "u", FieldKind::url, crypto::SecretString("")});
  r.fields.push_back(vault::Field{"url", "u", FieldKind::url, crypto::SecretString("b.com")});
  auto e = derive_entry(test_id(), input_with({}), r, nullptr, 1, 1);
  EXPECT_FALSE(e->url_host.has_value());
}

TEST(DeriveEntry, PasswordDateAndStrength) {
  // Two passwords of the same shape; their estimates are equal, which is how the
  // date rule cannot tell them apart.
  const std::string same_a = "Xk9#mQ2$vLp7";
  const std::string same_b = "Pz4!nR7&wTq2";
  ASSERT_EQ(stored_strength_bits(same_a), stored_strength_bits(same_b));
  const std::uint16_t bits = stored_strength_bits(same_a);
  const std::uint16_t weak_bits = stored_strength_bits("abc");
  ASSERT_NE(bits, weak_bits);

  vault::IndexEntry prev;
  prev.created_at = 1;
  prev.last_used_at = 7;
  struct Case {
    std::string_view what;
    std::string_view pw;
    bool has_previous;
    std::optional<std::uint16_t> prev_bits;
    std::optional<std::int64_t> prev_date;
    std::optional<std::int64_t> want_date;
  };
  const std::vector<Case> cases = {
      {"new item", same_a, false, std::nullopt, std::nullopt, 500},
      {"new item without password", "", false, std::nullopt, std::nullopt, std::nullopt},
      {"update, same estimate keeps date", same_b, true, bits, 100, 100},
      {"update, same estimate without date", same_b, true, bits, std::nullopt, 500},
      {"update, estimate changed", "abc", true, bits, 100, 500},
      {"update, had no strength", same_a, true, std::nullopt, 100, 500},
      {"update, password emptied", "", true, bits, 100, std::nullopt},
  };
  for (const Case& c : cases) {
    prev.strength_bits = c.prev_bits;
    prev.password_updated_at = c.prev_date;
    vault::ItemSecret r = record_with_password(c.pw);
    auto e = derive_entry(test_id(), input_with({}), r, c.has_previous ? &prev : nullptr,
                          c.has_previous ? prev.created_at : 500, 500);
    ASSERT_TRUE(e.has_value()) << c.what;
    EXPECT_EQ(e->password_updated_at, c.want_date) << c.what;
    if (c.pw.empty()) {
      EXPECT_FALSE(e->strength_bits.has_value()) << c.what;
    } else {
      EXPECT_EQ(e->strength_bits, stored_strength_bits(c.pw)) << c.what;
    }
    if (c.has_previous) {
      EXPECT_EQ(e->created_at, 1) << c.what;
      EXPECT_EQ(e->last_used_at, 7) << c.what;
    }
  }

  // Only the first "password" field is rated.
  vault::ItemSecret two = record_with_password("abc");
  two.fields.push_back(
      vault::Field{"password", "p", FieldKind::secret, crypto::SecretString(same_a)});
  EXPECT_EQ(derive_entry(test_id(), input_with({}), two, nullptr, 1, 1)->strength_bits, weak_bits);
}

TEST(StrengthLevel, Boundaries) {
  const std::vector<std::pair<std::optional<std::uint16_t>, std::optional<std::string_view>>>
      cases = {{std::nullopt, std::nullopt},
               {0, "weak"},
               {49, "weak"},
               {50, "fair"},
               {64, "fair"},
               {65, "good"},
               {74, "good"},
               {75, "strong"},
               {65535, "strong"}};
  for (const auto& [bits, level] : cases) EXPECT_EQ(strength_level(bits), level);
}

// ---- Folder names ----

TEST(FolderName, Rules) {
  const std::string too_long(65, 'a');
  const std::string max_ascii(64, 'a');
  std::string max_wide;
  for (int i = 0; i < 64; ++i) max_wide += "\xF0\x9F\x90\xA6";  // 256 bytes, 64 scalars
  struct Case {
    std::string name;
    std::optional<std::string_view> stored;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"  Work  ", "Work", ""},
      {"Two words", "Two words", ""},
      {max_ascii, max_ascii, ""},
      {max_wide, max_wide, ""},
      {"   ", std::nullopt, "A folder needs a name."},
      {"", std::nullopt, "A folder needs a name."},
      {"a\nb", std::nullopt, "A folder name cannot contain line breaks or control characters."},
      {"a\tb", std::nullopt, "A folder name cannot contain line breaks or control characters."},
      {"a\x7F", std::nullopt, "A folder name cannot contain line breaks or control characters."},
      {"a\xC2\x85z", std::nullopt,
       "A folder name cannot contain line breaks or control characters."},
      {too_long, std::nullopt, "A folder name can be at most 64 characters."},
      // Control characters are reported before length.
      {too_long + "\x01", std::nullopt,
       "A folder name cannot contain line breaks or control characters."},
      {" \t" + max_ascii + "\n", max_ascii, ""},
  };
  for (const Case& c : cases) {
    auto got = validate_folder_name(c.name);
    if (c.stored) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, *c.stored);
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().code(), "invalid_name");
      EXPECT_EQ(got.error().message(), c.message) << c.name;
    }
  }
}

// ---- Views ----

TEST(ItemViews, SecretsWithheldExceptInTheEditableView) {
  vault::ItemSecret r = new_record(test_id(), *find_item_type("login"));
  r.fields[0].value = crypto::SecretString("me");
  r.fields[1].value = crypto::SecretString("hunter2");
  r.notes = crypto::SecretString("private");
  r.history.push_back(vault::PasswordHistoryEntry{crypto::SecretString("zz-previous"), 42});
  ItemInput in = input_with({});
  in.name = "Mail";
  auto e = derive_entry(test_id(), in, record_with_password("hunter2"), nullptr, 3, 4);
  ASSERT_TRUE(e.has_value());

  const std::string view = json::to_string(item_view_json(*e, r));
  EXPECT_EQ(view.find("hunter2"), std::string::npos);
  EXPECT_EQ(view.find("private"), std::string::npos);
  EXPECT_EQ(view.find("zz-previous"), std::string::npos);
  json::Value v = item_view_json(*e, r);
  std::vector<std::string> members;
  for (const auto& [k, _] : v.as_object()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"id", "itemType", "name", "folder", "tags",
                                               "favorite", "createdAt", "updatedAt", "fields",
                                               "hasNotes", "hasTotp", "history", "attachmentCount",
                                               "strengthLevel", "strengthBits"}));
  EXPECT_EQ(json::to_string(*v.find("fields")),
            R"([{"key":"username","label":"Username","kind":"text","value":"me","hasValue":true},)"
            R"({"key":"password","label":"Password","kind":"secret","value":null,"hasValue":true},)"
            R"({"key":"url","label":"Website","kind":"url","value":"","hasValue":false}])");
  EXPECT_EQ(json::to_string(*v.find("history")), "[42]");
  EXPECT_EQ(*v.find("hasNotes"), json::Value(true));

  json::Value ed = editable_view_json(*e, r);
  EXPECT_EQ(json::to_string(ed),
            R"({"id":")" + kIdText +
                R"(","itemType":"login","name":"Mail","folder":null,"tags":[],"favorite":false,)"
                R"("fields":[{"key":"username","label":"Username","kind":"text","value":"me"},)"
                R"({"key":"password","label":"Password","kind":"secret","value":"hunter2"},)"
                R"({"key":"url","label":"Website","kind":"url","value":""}],)"
                R"("notes":"private","totp":null})");

  json::Value s = summary_json(*e);
  members.clear();
  for (const auto& [k, _] : s.as_object()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"id", "itemType", "name", "folder", "tags",
                                               "favorite", "createdAt", "updatedAt", "lastUsedAt",
                                               "urlHost", "userName", "hasTotp", "attachmentCount",
                                               "strengthBits", "strengthLevel"}));
  EXPECT_EQ(*s.find("strengthBits"), json::Value(*e->strength_bits));
}

// A private key is a secret by its template key, whatever kind its record
// keeps: older records (and the template itself) say multiline.
TEST(ItemViews, AnSshKeysPrivateKeyIsSecretByItsTemplateKey) {
  struct Case {
    const char* item_type;
    const char* key;
    FieldKind kind;
    bool secret;
  };
  const Case cases[] = {
      {"ssh_key", "private_key", FieldKind::multiline, true},
      {"ssh_key", "private_key", FieldKind::text, true},
      {"ssh_key", "passphrase", FieldKind::secret, true},
      {"ssh_key", "public_key", FieldKind::multiline, false},
      {"ssh_key", "host", FieldKind::text, false},
      {"secure_note", "private_key", FieldKind::multiline, false},
      {"recovery_codes", "codes", FieldKind::multiline, false},
      {"login", "custom_1", FieldKind::secret, true},
      {"no_such_type", "private_key", FieldKind::multiline, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item_type) + " " + c.key);
    EXPECT_EQ(is_secret_field(c.item_type, c.key, c.kind), c.secret);
  }

  vault::ItemSecret r = new_record(test_id(), *find_item_type("ssh_key"));
  r.fields[2].value = crypto::SecretString("-----BEGIN OPENSSH PRIVATE KEY-----\nzz\n");
  r.fields[3].value = crypto::SecretString("ssh-ed25519 AAAA pub");
  ItemInput in = input_with({});
  in.item_type = "ssh_key";
  auto e = derive_entry(test_id(), in, r, nullptr, 3, 4);
  ASSERT_TRUE(e.has_value());
  const json::Value v = item_view_json(*e, r);
  const auto& fields = v.find("fields")->as_array();
  EXPECT_EQ(json::to_string(fields[2]),
            R"({"key":"private_key","label":"Private Key","kind":"multiline","value":null,)"
            R"("hasValue":true})");
  EXPECT_EQ(*fields[3].find("value"), json::Value("ssh-ed25519 AAAA pub"));
  // The editor gets it, as it gets a password.
  EXPECT_NE(json::to_string(editable_view_json(*e, r)).find("BEGIN OPENSSH"), std::string::npos);
}

}  // namespace
}  // namespace wf::app::items
