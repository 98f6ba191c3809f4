// The control socket's `browser` command: authenticates the signed request
// (see wf/app/browser.hpp) and runs the inner command it carries.
#pragma once

#include <memory>

#include "wf/app/browser.hpp"
#include "wf/app/dialogs.hpp"
#include "wf/app/state.hpp"

namespace wf::app::browser {

// args: {pairing, key, payload, sig}, already checked to be strings. `asker`
// is the relay the request came through, for the pairing dialog.
Outcome run_request(AppState& state, const std::shared_ptr<Gate>& gate, const json::Value& args,
                    const DialogAsker& asker);

}  // namespace wf::app::browser
