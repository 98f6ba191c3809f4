/*
 * Embeds wordlist.txt in the executable and returns it as text.
 */
#include "wf/crypto/generate.hpp"
#include "wf/embed.hpp"

WF_EMBED(wordlist, "wordlist.txt")

namespace wf::crypto {

std::string_view wordlist_text() {
  return wf_embedded_wordlist();
}

}  // namespace wf::crypto
