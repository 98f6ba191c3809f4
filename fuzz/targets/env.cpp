// Environment files as the file commands read a stored file's first bytes:
// decoded with replacement, parsed into variables (which must come out as
// valid UTF-8, as they go into replies); the same bytes through the
// sensitivity classifier, and as a file name through the name rules.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.hpp"
#include "wf/crypto/text.hpp"
#include "wf/vault/file_classify.hpp"

using namespace wf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const crypto::SecretString text(crypto::utf8::lossy(bytes));
  WF_FUZZ_CHECK(crypto::utf8::valid(text.view()));
  for (const auto& var : vault::parse_env_file(text.view())) {
    WF_FUZZ_CHECK(crypto::utf8::valid(var.name.view()));
    WF_FUZZ_CHECK(crypto::utf8::valid(var.value.view()));
    (void)crypto::utf8::length(var.value.view());
  }
  (void)vault::classify(".env", {data, size});
  (void)vault::classify(bytes, {data, size});
  (void)vault::previewable_type(vault::type_for_name(bytes));
  (void)vault::is_env_file_name(bytes);
  if (crypto::utf8::valid(bytes)) (void)crypto::trim(bytes);
  return 0;
}
