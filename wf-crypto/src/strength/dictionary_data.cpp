/*
 * Embeds dictionary.txt and exposes it as one text, which build_word_set() splits into lines.
 */
#include "wf/embed.hpp"

#include "strength/strength_data.hpp"

WF_EMBED(strength_dictionary, "dictionary.txt")

namespace wf::crypto::strength_data {

std::string_view dictionary_text() noexcept {
  return wf_embedded_strength_dictionary();
}

}  // namespace wf::crypto::strength_data
