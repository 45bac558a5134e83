#pragma once
// Sign-in with e-mail and password, the signed-in account, the accounts of
// the login, switching between them and sign-out.
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::cloud {

inline constexpr std::string_view kAccountSelectionRequired = "account_selection_required";

// The signed-in account as a CloudMe record (user_id, client_id, email,
// display_name, role, client_name, can_upload, can_manage_galleries,
// can_download_originals), from /api/auth/me. A 401 answer removes the
// session (unless another pair was stored meanwhile) and throws
// CommandError(kSessionExpired); every other failure keeps it.
json fetch_me(db::DbPool& pool);
// A CloudMe record of the reply of /api/auth/me; throws its reading errors.
json cloud_me_from_reply(const json& reply);

// Stores the session and answers the CloudMe; fails with exactly
// kAccountSelectionRequired (session kept) when an account must be chosen.
json cloud_sign_in(db::DbPool& pool, std::string_view email, const std::string& password);
// Tells the sign-in service when it can, and always removes the session.
void cloud_logout_request(db::DbPool& pool) noexcept;
// {signed_in, email}; sends nothing.
json cloud_status();
// CloudAccountsList: {accounts: [CloudMembership], active_client_id}.
json cloud_list_accounts(db::DbPool& pool);
// The reading of a CloudAccountsList text; throws CommandError
// "Couldn't parse the account list: {}".
json cloud_accounts_from_text(std::string_view text);
json cloud_select_account(db::DbPool& pool, std::string_view client_id);

} // namespace lumora::cloud
