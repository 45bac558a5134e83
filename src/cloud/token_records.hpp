#pragma once
// The token reply of the sign-in service, for the password grant and the
// refresh grant alike.
#include "cloud/records.hpp"

namespace lumora::cloud {

inline constexpr FieldSpec kTokenUserFields[] = {
    {"email", FieldSpec::Type::kText},
};
inline constexpr RecordSpec kTokenUser{"TokenUser", kTokenUserFields};

inline constexpr FieldSpec kTokenResponseFields[] = {
    {"access_token", FieldSpec::Type::kText, FieldSpec::Presence::kRequired},
    {"refresh_token", FieldSpec::Type::kText, FieldSpec::Presence::kRequired},
    {"expires_in", FieldSpec::Type::kInt64, FieldSpec::Presence::kRequired},
    {"user", FieldSpec::Type::kRecord, FieldSpec::Presence::kOptional, FieldSpec::Repeat::kRefuse,
     &kTokenUser},
};
inline constexpr RecordSpec kTokenResponse{"TokenResponse", kTokenResponseFields};

} // namespace lumora::cloud
