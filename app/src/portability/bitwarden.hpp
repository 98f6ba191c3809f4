// Reading Bitwarden's unencrypted JSON export into staged items: logins with
// their websites and one-time codes, secure notes, cards, identities, SSH keys,
// custom fields, folders, password history and favourites. Pure: no files.
#pragma once

#include <expected>
#include <string_view>

#include "wf/app/errors.hpp"
#include "wf/app/staged_import.hpp"

namespace wf::app::portability {

// A password-protected or account-encrypted export is refused with a message
// saying how to export instead; text that is no such export is bad_import.
std::expected<StagedImport, CommandError> parse_bitwarden_json(std::string_view text);

}  // namespace wf::app::portability
