// One ssh-agent request through the decoder and the handler, with a key source
// that offers one key and approves everything: every request gets exactly one answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "agent/protocol.hpp"
#include "fuzz_util.hpp"

using namespace wf::app::agent;

namespace {

class OneKey : public KeySource {
 public:
  std::vector<Identity> identities() override { return {{{0, 0, 0, 1, 'k'}, "k"}}; }
  void sign(SignRequest, const Requester&,
            std::function<void(std::optional<std::vector<std::uint8_t>>)> done) override {
    done(std::vector<std::uint8_t>{1, 2, 3});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OneKey keys;
  int answers = 0;
  handle({data, size}, Requester{}, keys, [&](std::vector<std::uint8_t> out) {
    if (out.empty()) std::abort();
    ++answers;
  });
  if (answers != 1) std::abort();
  return 0;
}
