#pragma once
// The gate every face promoted to an extra ("alternate") reference passes: it
// must have an embedding, the subject must have room, and it must neither
// nearly duplicate a reference nor look unlike the subject's others. Nothing
// is written here; the review commands store what the gate admits.
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace lumora::processing {

inline constexpr std::int64_t kMaxAlternateReferences = 3;
inline constexpr float kNearDuplicateSimilarity = 0.95f;
// The least similarity to the others is the recogniser's (recogniser_thresholds).
// The review pages look for this text to offer replacing a reference.
inline constexpr std::string_view kReferenceCapMarker = "AT_REFERENCE_CAP";

inline constexpr std::string_view kNoFaceReferenceText =
    "No face to use as a reference: this match came from a jersey number.";
inline constexpr std::string_view kDuplicateReferenceText =
    "Already covered: this face is nearly identical to one of this person's references, so "
    "adding it wouldn't help matching.";
inline constexpr std::string_view kPoorReferenceText =
    "Poor reference: this face doesn't look much like this person's other references.";

struct ReferenceVerdict {
  enum class Kind { Accept, Duplicate, Outlier, Refused, DatabaseError };
  Kind kind = Kind::Accept;
  std::string text;         // why it was refused, or the database error's text
  std::exception_ptr error; // the database error itself
};

// The connection's lock is held by the caller. candidate is the BLOB as stored.
ReferenceVerdict admit_reference_embedding(db::Connection& conn, std::int64_t subject_id,
                                           std::span<const std::uint8_t> candidate,
                                           std::string_view model_version);

// None when admitted, else the text for the user; a database error is thrown.
std::optional<std::string> reference_check_message(db::Connection& conn, std::int64_t subject_id,
                                                   std::span<const std::uint8_t> candidate,
                                                   std::string_view model_version);

// The error the promote command gives when the subject is at the cap.
class ReferenceCapError : public std::runtime_error {
public:
  ReferenceCapError() : std::runtime_error(std::string(kReferenceCapMarker)) {}
};
ReferenceCapError reference_cap_error();

} // namespace lumora::processing
