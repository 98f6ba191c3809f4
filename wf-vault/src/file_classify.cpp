#include "wf/vault/file_classify.hpp"

#include <algorithm>
#include <array>

#include "wf/crypto/text.hpp"
#include "wf/vault/index.hpp"

namespace wf::vault {

namespace {

struct TypeRow {
  std::string_view extension;
  std::string_view type;
};

constexpr TypeRow kTypes[] = {
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"md", "text/plain"},
    {"markdown", "text/plain"},
    {"ini", "text/plain"},
    {"cfg", "text/plain"},
    {"conf", "text/plain"},
    {"toml", "text/plain"},
    {"csv", "text/csv"},
    {"sh", "text/x-shellscript"},
    {"bash", "text/x-shellscript"},
    {"zsh", "text/x-shellscript"},
    {"json", "application/json"},
    {"yml", "application/yaml"},
    {"yaml", "application/yaml"},
    {"xml", "application/xml"},
    {"pem", "application/x-pem-file"},
    {"key", "application/x-pem-file"},
    {"crt", "application/x-pem-file"},
    {"cer", "application/x-pem-file"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tgz", "application/gzip"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
};

constexpr std::string_view kPreviewable[] = {
    "text/plain",       "text/csv",         "text/x-env",      "text/x-shellscript",
    "application/json", "application/yaml", "application/xml", "application/x-pem-file"};

// RFC 7468 begin lines of private keys, and the tag opening a PuTTY key file.
constexpr std::string_view kPrivateKeyMarkers[] = {
    "-----BEGIN RSA PRIVATE KEY-----",       "-----BEGIN DSA PRIVATE KEY-----",
    "-----BEGIN EC PRIVATE KEY-----",        "-----BEGIN OPENSSH PRIVATE KEY-----",
    "-----BEGIN PGP PRIVATE KEY BLOCK-----", "-----BEGIN PRIVATE KEY-----",
    "-----BEGIN ENCRYPTED PRIVATE KEY-----", "PuTTY-User-Key-File-",
};

constexpr std::string_view kSecretNames[] = {
    "netrc",
    "id_rsa",
    ".netrc",
    "id_dsa",
    ".npmrc",
    ".pypirc",
    ".pgpass",
    ".my.cnf",
    "id_ecdsa",
    "identity",
    "id_ed25519",
    ".dockercfg",
    "kubeconfig",
    "credentials",
    "secrets.yml",
    "secring.gpg",
    "secrets.yaml",
    "keystore.jks",
    "aws-credentials",
    "credentials.json",
    "terraform.tfvars",
    "gcloud-credentials",
    "client_secret.json",
    "serviceaccount.json",
    "service-account.json",
};

constexpr std::string_view kSecretExtensions[] = {"pem", "key", "p12", "pfx",
                                                  "jks", "ppk", "asc", "keystore"};

// Compared with lower-cased content, so each is lower-cased before the test.
constexpr std::string_view kKeywords[] = {
    "aws_secret_access_key",
    "aws_access_key_id",
    "AKIA",  // long-term AWS access key ids
    "-----BEGIN CERTIFICATE-----",
    "api_key",
    "apikey",
    "api-key",
    "secret_key",
    "client_secret",
    "password=",
    "passwd=",
    "token=",
    "bearer ",
    "DATABASE_URL",
    "connectionstring",
    "private_token",
    "xoxb-",        // Slack bot tokens
    "xoxp-",        // Slack user tokens
    "ghp_",         // GitHub classic personal access tokens
    "github_pat_",  // GitHub fine-grained personal access tokens
    "sk_live_",     // Stripe live secret keys
    "sk_test_",     // Stripe test secret keys
};

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

std::string_view after_last_slash(std::string_view name) {
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Lower-cases content for the keyword test without copies outside wiped
// buffers. The keywords are ASCII, and the only characters whose full lower
// case holds ASCII are A-Z, the Kelvin sign (k) and capital I with dot above
// (i and a combining dot), so folding those gives the same matches.
crypto::SecretString lower_for_keywords(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  auto put = [&](std::string_view piece) {
    if (out.size() + piece.size() > out.capacity()) {
      std::string bigger;
      bigger.reserve(out.capacity() * 2 + piece.size());
      bigger.append(out);
      crypto::wipe(out.data(), out.capacity());
      out.swap(bigger);
    }
    out.append(piece);
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      const char l = static_cast<char>(c - 'A' + 'a');
      put(std::string_view(&l, 1));
      ++i;
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      put("k");
      i += 3;
    } else if (text.substr(i, 2) == "\xC4\xB0") {
      put("i\xCC\x87");
      i += 2;
    } else {
      put(text.substr(i, 1));
      ++i;
    }
  }
  return crypto::SecretString(std::move(out));
}

}  // namespace

std::string_view to_text(Sensitivity s) noexcept {
  switch (s) {
    case Sensitivity::unknown:
      return "unknown";
    case Sensitivity::none_detected:
      return "none_detected";
    case Sensitivity::likely_secrets:
      return "likely_secrets";
    case Sensitivity::private_key:
      return "private_key";
  }
  return "unknown";
}

std::optional<Sensitivity> parse_sensitivity(std::string_view text) noexcept {
  for (auto s : {Sensitivity::unknown, Sensitivity::none_detected, Sensitivity::likely_secrets,
                 Sensitivity::private_key}) {
    if (to_text(s) == text) return s;
  }
  return std::nullopt;
}

std::optional<std::string_view> sensitivity_note(Sensitivity s) noexcept {
  switch (s) {
    case Sensitivity::likely_secrets:
      return "This looks like it contains credentials. It will be encrypted, and its contents "
             "are never sent anywhere.";
    case Sensitivity::private_key:
      return "This looks like a private key. Anyone who obtains it can act as you on whatever it "
             "unlocks.";
    default:
      return std::nullopt;
  }
}

std::string type_for_name(std::string_view name) {
  const std::string lower = lower_case(name);
  const auto dot = lower.rfind('.');
  if (dot != std::string::npos) {
    const std::string_view ext = std::string_view(lower).substr(dot + 1);
    for (const auto& row : kTypes) {
      if (row.extension == ext) return std::string(row.type);
    }
  }
  if (lower.starts_with(".env") || contains(lower, ".env.")) return "text/x-env";
  return "application/octet-stream";
}

bool previewable_type(std::string_view type) noexcept {
  return std::find(std::begin(kPreviewable), std::end(kPreviewable), type) !=
         std::end(kPreviewable);
}

bool is_env_file_name(std::string_view name) {
  const std::string l = lower_case(after_last_slash(name));
  if (l.size() < 4) return false;
  return l == ".env" || l.starts_with(".env.") || l.starts_with("env.") || l.ends_with(".env");
}

Sensitivity classify(std::string_view name, std::span<const std::uint8_t> sample) {
  const crypto::SecretString text(crypto::utf8::lossy(
      std::string_view(reinterpret_cast<const char*>(sample.data()), sample.size())));
  for (auto marker : kPrivateKeyMarkers) {
    if (contains(text.view(), marker)) return Sensitivity::private_key;
  }

  const std::string l = lower_case(after_last_slash(name));
  if (std::find(std::begin(kSecretNames), std::end(kSecretNames), l) != std::end(kSecretNames)) {
    return Sensitivity::likely_secrets;
  }
  if (const auto dot = l.rfind('.'); dot != std::string::npos) {
    const std::string_view ext = std::string_view(l).substr(dot + 1);
    if (std::find(std::begin(kSecretExtensions), std::end(kSecretExtensions), ext) !=
        std::end(kSecretExtensions)) {
      return Sensitivity::likely_secrets;
    }
  }
  if (contains(l, "credential") || contains(l, "secret") || is_env_file_name(name)) {
    return Sensitivity::likely_secrets;
  }

  const crypto::SecretString lowered = lower_for_keywords(text.view());
  for (auto keyword : kKeywords) {
    if (contains(lowered.view(), lower_ascii(keyword))) return Sensitivity::likely_secrets;
  }
  return Sensitivity::none_detected;
}

std::vector<EnvVar> parse_env_file(std::string_view text) {
  std::vector<EnvVar> vars;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = crypto::trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() >= 7 && line.starts_with("export ")) line.remove_prefix(7);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = crypto::trim(line.substr(0, eq));
    if (name.empty()) continue;
    std::string_view value = crypto::trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    vars.push_back(EnvVar{crypto::SecretString(name), crypto::SecretString(value)});
  }
  return vars;
}

}  // namespace wf::vault
