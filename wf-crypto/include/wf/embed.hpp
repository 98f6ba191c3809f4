// Embeds a file from data/ into the executable's read-only data at build time.
// WF_EMBED(wordlist, "wordlist.txt") defines wordlist_begin/wordlist_end.
// The data directory comes from the WF_DATA_DIR compile definition; the
// including .cpp must be named *_data.cpp so the build tracks the file.
#pragma once

#include <string_view>

#define WF_EMBED_STR2(x) #x
#define WF_EMBED(name, file)                                                                 \
  asm(".pushsection .rodata\n.balign 16\n.globl wf_embed_" #name "_begin\n"               \
      "wf_embed_" #name "_begin:\n.incbin \"" WF_DATA_DIR "/" file "\"\n"                   \
      ".globl wf_embed_" #name "_end\nwf_embed_" #name "_end:\n.byte 0\n.popsection\n");    \
  extern "C" const char wf_embed_##name##_begin[];                                          \
  extern "C" const char wf_embed_##name##_end[];                                            \
  static inline std::string_view wf_embedded_##name() {                                     \
    return std::string_view(wf_embed_##name##_begin,                                        \
                            static_cast<std::size_t>(wf_embed_##name##_end -                \
                                                     wf_embed_##name##_begin));             \
  }
