// Handlers by area; the table in dispatch.cpp lists them in order.
#pragma once

#include "wf/app/dispatch.hpp"

namespace wf::app::commands {

// vault.cpp
Outcome vault_status(Context&, const Args&);
Outcome vault_path(Context&, const Args&);
Outcome vault_activity(Context&, const Args&);
Outcome vault_lock(Context&, const Args&);
Outcome vault_calibrate(Context&, const Args&);
// settings.cpp
Outcome settings_get(Context&, const Args&);
Outcome settings_set(Context&, const Args&);
// generate.cpp
Outcome generate_password(Context&, const Args&);
Outcome generate_passphrase(Context&, const Args&);
// security.cpp
Outcome password_strength(Context&, const Args&);

}  // namespace wf::app::commands
