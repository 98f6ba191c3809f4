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

// vault.cpp (lifecycle)
Outcome vault_create(Context&, const Args&);
Outcome vault_unlock(Context&, const Args&);
Outcome vault_change_password(Context&, const Args&);
// items.cpp
Outcome items_list(Context&, const Args&);
Outcome folders_list(Context&, const Args&);
Outcome item_get(Context&, const Args&);
Outcome item_get_editable(Context&, const Args&);
Outcome item_template(Context&, const Args&);
Outcome item_reveal_field(Context&, const Args&);
Outcome item_reveal_history(Context&, const Args&);
Outcome item_create(Context&, const Args&);
Outcome item_update(Context&, const Args&);
Outcome item_delete(Context&, const Args&);
Outcome item_toggle_favorite(Context&, const Args&);
Outcome item_mark_used(Context&, const Args&);
Outcome item_restore_password(Context&, const Args&);
Outcome item_clear_history(Context&, const Args&);
// folders.cpp
Outcome folder_create(Context&, const Args&);
Outcome folder_rename(Context&, const Args&);
Outcome folder_delete(Context&, const Args&);
// clipboard.cpp
Outcome item_copy_field(Context&, const Args&);
Outcome clipboard_copy(Context&, const Args&);
Outcome clipboard_clear(Context&, const Args&);
Outcome open_url(Context&, const Args&);
// totp.cpp
Outcome totp_code(Context&, const Args&);
Outcome totp_preview(Context&, const Args&);
Outcome totp_copy(Context&, const Args&);
// portability.cpp
Outcome recovery_sheet_save(Context&, const Args&);

}  // namespace wf::app::commands
