#pragma once
// The token reply of the sign-in service, for the password grant and the
// refresh grant alike.
#include "cloud/records.hpp"

namespace lumora::cloud {

inline constexpr FieldRule kTokenUserFields[] = {
    {"email", FieldRule::Type::kText},
};
inline constexpr RecordShape kTokenUser{"TokenUser", kTokenUserFields};

inline constexpr FieldRule kTokenResponseFields[] = {
    {"access_token", FieldRule::Type::kText, FieldRule::Presence::kRequired},
    {"refresh_token", FieldRule::Type::kText, FieldRule::Presence::kRequired},
    {"expires_in", FieldRule::Type::kInt64, FieldRule::Presence::kRequired},
    {"user", FieldRule::Type::kRecord, FieldRule::Presence::kOptional, FieldRule::Repeat::kRefuse,
     &kTokenUser},
};
inline constexpr RecordShape kTokenResponse{"TokenResponse", kTokenResponseFields};

} // namespace lumora::cloud
