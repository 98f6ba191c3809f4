// Content classification: type table, previews, environment files, sensitivity.
#include "wf/vault/file_classify.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wf::vault {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Classify, TypeComesFromTheLowerCasedExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"notes.TXT", "text/plain"},
      {"a.log", "text/plain"},
      {"README.markdown", "text/plain"},
      {"x.toml", "text/plain"},
      {"t.csv", "text/csv"},
      {"run.ZSH", "text/x-shellscript"},
      {"d.json", "application/json"},
      {"c.yml", "application/yaml"},
      {"c.yaml", "application/yaml"},
      {"p.xml", "application/xml"},
      {"k.key", "application/x-pem-file"},
      {"server.CER", "application/x-pem-file"},
      {"f.pdf", "application/pdf"},
      {"i.jpeg", "image/jpeg"},
      {"i.webp", "image/webp"},
      {"v.svg", "image/svg+xml"},
      {"archive.tar.gz", "application/gzip"},
      {"b.tgz", "application/gzip"},
      {"w.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"s.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"Makefile", "application/octet-stream"},
      {"ends.in.dot.", "application/octet-stream"},
      {"prod.env", "application/octet-stream"},
      {".env", "text/x-env"},
      {".env.local", "text/x-env"},
      {".environment", "text/x-env"},
      {"app.env.bak", "text/x-env"},
      {".ENV.Production", "text/x-env"},
      {"ÉTÉ.TXT", "text/plain"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(type_for_name(name), type) << name;
}

TEST(Classify, ExactlyEightTypesArePreviewable) {
  for (const char* t :
       {"text/plain", "text/csv", "text/x-env", "text/x-shellscript", "application/json",
        "application/yaml", "application/xml", "application/x-pem-file"}) {
    EXPECT_TRUE(previewable_type(t)) << t;
  }
  for (const char* t :
       {"application/pdf", "image/svg+xml", "application/octet-stream", "", "TEXT/PLAIN"}) {
    EXPECT_FALSE(previewable_type(t)) << t;
  }
}

TEST(Classify, EnvironmentFileNames) {
  for (const char* n :
       {".env", ".env.production", "env.local", "staging.env", "dir/.ENV", "a/b/Prod.Env"}) {
    EXPECT_TRUE(is_env_file_name(n)) << n;
  }
  for (const char* n : {".envrc", "environment", "env", ".en", "x/env", ".env/x", "envy.txt"}) {
    EXPECT_FALSE(is_env_file_name(n)) << n;
  }
}

TEST(Classify, PrivateKeyMarkersWinWhateverTheName) {
  for (const char* marker :
       {"-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN DSA PRIVATE KEY-----",
        "-----BEGIN EC PRIVATE KEY-----", "-----BEGIN OPENSSH PRIVATE KEY-----",
        "-----BEGIN PGP PRIVATE KEY BLOCK-----", "-----BEGIN PRIVATE KEY-----",
        "-----BEGIN ENCRYPTED PRIVATE KEY-----", "PuTTY-User-Key-File-3: ssh-ed25519"}) {
    const std::string sample = std::string("junk\n") + marker + "\nMIIE...\n";
    EXPECT_EQ(classify("holiday.jpg", bytes(sample)), Sensitivity::private_key) << marker;
  }
  // Written in lower case it is no marker, and no keyword either.
  EXPECT_EQ(classify("notes.txt", bytes("-----begin openssh private key-----\n")),
            Sensitivity::none_detected);
  // Invalid UTF-8 around a marker is replaced, and the marker still found.
  EXPECT_EQ(classify("x", bytes("\xff\xfe-----BEGIN EC PRIVATE KEY-----\xc3")),
            Sensitivity::private_key);
}

TEST(Classify, NamesThatSuggestSecrets) {
  for (const char* n : {"netrc",
                        ".netrc",
                        "id_rsa",
                        "ID_ED25519",
                        "home/.pgpass",
                        ".my.cnf",
                        "kubeconfig",
                        "credentials",
                        "secrets.yaml",
                        "keystore.jks",
                        "terraform.tfvars",
                        "client_secret.json",
                        "service-account.json",
                        "cert.PEM",
                        "a.p12",
                        "b.pfx",
                        "c.ppk",
                        "d.asc",
                        "e.keystore",
                        "MY_SECRETS.txt",
                        "aws_credentials_backup",
                        ".env",
                        "prod.env"}) {
    EXPECT_EQ(classify(n, bytes("nothing here")), Sensitivity::likely_secrets) << n;
  }
  for (const char* n : {"id_rsa.pub", "notes.txt", "identity.txt", "keys.txt.bak"}) {
    EXPECT_EQ(classify(n, bytes("nothing here")), Sensitivity::none_detected) << n;
  }
}

TEST(Classify, KeywordsIgnoreLetterCase) {
  const char* hits[] = {"AWS_SECRET_ACCESS_KEY = x",
                        "aws_access_key_id=x",
                        "id AKIAIOSFODNN7EXAMPLE",
                        "-----begin certificate-----",
                        "Api_Key: 1",
                        "apikey",
                        "API-KEY",
                        "secret_key",
                        "client_secret",
                        "PassWord=hunter2",
                        "passwd=x",
                        "TOKEN=abc",
                        "Authorization: Bearer x",
                        "database_url",
                        "ConnectionString",
                        "PRIVATE_TOKEN",
                        "xoxb-123",
                        "XOXP-1",
                        "ghp_abcdef",
                        "github_pat_11AA",
                        "sk_live_abc",
                        "SK_TEST_abc",
                        "A\xE2\x84\xAAIA0000"};
  for (const char* sample : hits) {
    EXPECT_EQ(classify("config.yml", bytes(sample)), Sensitivity::likely_secrets) << sample;
  }
  for (const char* sample :
       {"password: x", "bearer", "the token is here", "ghp", "sk_other", "just some text"}) {
    EXPECT_EQ(classify("config.yml", bytes(sample)), Sensitivity::none_detected) << sample;
  }
}

TEST(Classify, NotesAndTextForms) {
  EXPECT_EQ(sensitivity_note(Sensitivity::unknown), std::nullopt);
  EXPECT_EQ(sensitivity_note(Sensitivity::none_detected), std::nullopt);
  EXPECT_EQ(sensitivity_note(Sensitivity::likely_secrets),
            "This looks like it contains credentials. It will be encrypted, and its contents are "
            "never sent anywhere.");
  EXPECT_EQ(sensitivity_note(Sensitivity::private_key),
            "This looks like a private key. Anyone who obtains it can act as you on whatever it "
            "unlocks.");
  for (auto s : {Sensitivity::unknown, Sensitivity::none_detected, Sensitivity::likely_secrets,
                 Sensitivity::private_key}) {
    EXPECT_EQ(parse_sensitivity(to_text(s)), s);
  }
  EXPECT_EQ(parse_sensitivity("Unknown"), std::nullopt);
}

TEST(EnvFile, ParsesLinesAsWritten) {
  struct Var {
    std::string name, value;
    bool operator==(const Var&) const = default;
  };
  const std::string text =
      "# comment\r\n"
      "\n"
      "  A = 1  \r\n"
      "export  B=two\n"
      "exportC=3\n"
      "D=\"  quoted  \"\n"
      "E='single'\n"
      "F=\"mixed'\n"
      "G=\"\n"
      "H=a=b\n"
      "I=x # not a comment\n"
      "no equals sign\n"
      " =nameless\n"
      "J=\n"
      "A=again\n"
      "\xE3\x80\x80K\xC2\xA0=\xE2\x80\x83v\n"
      "   # indented comment\n"
      "L=last";
  std::vector<Var> got;
  for (const auto& v : parse_env_file(text)) got.push_back({v.name.str(), v.value.str()});
  const std::vector<Var> expected = {
      {"A", "1"},          {"B", "two"},    {"exportC", "3"},
      {"D", "  quoted  "}, {"E", "single"}, {"F", "\"mixed'"},
      {"G", "\""},         {"H", "a=b"},    {"I", "x # not a comment"},
      {"J", ""},           {"A", "again"},  {"K", "v"},
      {"L", "last"}};
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace wf::vault
