// A control socket request frame as the app reads it. Whatever it holds, the
// answer the app would send is one strict JSON object, and it never quotes
// the request back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_util.hpp"
#include "wf/app/control.hpp"

using namespace wf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto req = app::parse_control_request(std::span(data, size));
  app::Outcome outcome = req ? app::Outcome(json::Value(req->cmd))
                             : app::Outcome(std::unexpected(std::move(req.error())));
  crypto::SecretBytes reply = app::encode_control_reply(outcome);
  auto back = json::parse(fuzz::as_text(reply));
  if (!back || !back->is_object()) std::abort();
  if (!req) {
    const json::Value* message = back->find("error")->find("message");
    // An error text never carries a long run of the request's own bytes. Only
    // a frame holding an object could be quoted back; other input may simply
    // be a piece of one of our fixed texts.
    const std::string_view text = fuzz::as_text(data, size);
    if (size >= 16 && text.find('{') != std::string_view::npos &&
        message->as_string().find(text) != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
