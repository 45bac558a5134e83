/*
 * Turns the numbers read in a photo into suggested subjects, or into a written reason why not.
 * Roster rows loaded for a scope are grouped by number in index_jersey_wearers, and
 * pick_jersey_only_subject looks up in that index the reads that pass a position filter. With
 * faces present the filter is nearness to a player's body; without them a single dominant read
 * must stand out. Nothing is written to the database here: the caller stores the suggestions and
 * logs the explanations.
 */
#include "processing/detect/jersey_only.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.hpp"

namespace lumora::processing {
namespace {

// A negative product becomes 0, but NaN passes through, because std::max returns its first
// argument when the comparison is false. Code that ranks areas must therefore cope with NaN.
double area(double w, double h) { return std::max(w * h, 0.0); }

// A number's team: the sub-team, else the team, else one shared "no team".
std::pair<int, std::int64_t> team_of(const JerseyWearer& w) {
  // The leading tag keeps the two id ranges apart, so sub-team 5 and team 5 differ. A wearer with
  // a sub-team and one with only the parent team also count as two teams.
  if (w.subcategory_id) return {1, *w.subcategory_id};
  if (w.category_id) return {2, *w.category_id};
  return {0, 0};
}

// The centre of the read must fall in a band 2.5 face widths wide, from the bottom of the face
// down to body_depth face heights below its top. For a face at x 0.4, y 0.2, sized 0.1 by 0.1,
// with depth 6, that is x 0.325 to 0.575 and y 0.3 to 0.8.
bool on_body(const JerseyRead& r, const FaceBox& f, double body_depth) {
  const double cx = r.x + r.w / 2, cy = r.y + r.h / 2;
  return cx >= f.x - 0.75 * f.w && cx <= f.x + 1.75 * f.w && cy >= f.y + f.h &&
         cy <= f.y + body_depth * f.h;
}

// The reads worth looking up, in input order; explains what was dropped.
std::vector<const JerseyRead*> reads_near_players(std::span<const JerseyRead> reads,
                                                  std::span<const FaceBox> faces, double body_depth,
                                                  std::vector<std::string>& explanations) {
  double largest = 0;
  for (const FaceBox& f : faces)
    largest = std::max(largest, area(f.w, f.h));
  std::vector<const FaceBox*> players;
  // Once the largest face covers over 8% of the frame, faces under 35% of its area stop counting
  // as players: with a largest of 0.10, the limit is 0.035. Below that size every face counts.
  for (const FaceBox& f : faces)
    if (!(largest > 0.08) || area(f.w, f.h) >= 0.35 * largest) players.push_back(&f);
  // The pointers refer to the caller's reads, which must outlive the result.
  std::vector<const JerseyRead*> kept;
  for (const JerseyRead& r : reads) {
    bool keep = area(r.w, r.h) >= 0.01 ||
                std::any_of(players.begin(), players.end(),
                            [&](const FaceBox* f) { return on_body(r, *f, body_depth); });
    if (keep) kept.push_back(&r);
  }
  if (kept.size() < reads.size())
    explanations.push_back(fmt::format("{} of {} number(s) off every player's body and under 1% "
                                       "of the frame",
                                       reads.size() - kept.size(), reads.size()));
  return kept;
}

// Without a face only a clearly dominant read counts.
const JerseyRead* main_read(std::span<const JerseyRead> reads,
                            std::vector<std::string>& explanations) {
  struct Scored {
    const JerseyRead* read;
    double prominence;
    bool large;
  };
  std::vector<Scored> scored;
  for (const JerseyRead& r : reads) {
    const double a = area(r.w, r.h);
    const double cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    const bool central = cx > 0.15 && cx < 0.85 && cy > 0.15 && cy < 0.85;
    // Confidence times area, cut to 30% outside the central 70% of either axis. A read of
    // confidence 0.9 and area 0.01 scores 0.009 in the middle and 0.0027 near an edge.
    scored.push_back({&r, r.confidence * a * (central ? 1.0 : 0.3), a > 0.0015});
  }
  // NaN ranks last, keeping the sort's ordering sound.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    return !std::isnan(a.prominence) && (std::isnan(b.prominence) || a.prominence > b.prominence);
  });
  // Needs at least one read; pick_jersey_only_subject returns early on an empty list.
  const Scored& top = scored.front();
  // The runner-up blocks the top read only if it is large and scores more than half as much.
  // Against 0.009, a large second at 0.004 loses clearly, while one at 0.005 leaves no main read.
  const bool main = top.large && (scored.size() == 1 ||
                                  top.prominence >= 2 * scored[1].prominence || !scored[1].large);
  if (main) return top.read;
  explanations.push_back(
      fmt::format("no face; none of {} number(s) is clearly the main one", reads.size()));
  return nullptr;
}

} // namespace

std::vector<JerseyWearer> jersey_wearers(db::Connection& conn, std::string_view scope,
                                         std::int64_t job_id) {
  if (scope == "global") return db::jersey_roster_rows_collect(conn);
  return db::job_jersey_roster_rows_collect(conn, job_id);
}

JerseyNumbers jersey_numbers_in_scope(db::Connection& conn, std::string_view scope,
                                      std::int64_t job_id) {
  auto rows = scope == "global" ? db::jersey_numbers_collect(conn)
                                : db::job_jersey_numbers_collect(conn, job_id);
  return JerseyNumbers(rows.begin(), rows.end());
}

WearerIndex index_jersey_wearers(std::span<const JerseyWearer> rows) {
  WearerIndex index;
  std::set<std::int64_t> indexed;
  for (const JerseyWearer& row : rows) {
    const std::string_view number = trim_unicode_white_space(row.jersey_number);
    if (number.empty()) continue;
    // Checked after the blank test, so a subject whose first row has no number can still be
    // indexed by a later row.
    if (!indexed.insert(row.subject_id).second) continue;
    JerseyWearer w = row;
    w.jersey_number = std::string(number);
    auto it = index.find(number);
    if (it == index.end())
      it = index.emplace(std::string(number), std::vector<JerseyWearer>{}).first;
    it->second.push_back(std::move(w));
  }
  return index;
}

JerseyOnlyResult pick_jersey_only_subject(std::span<const JerseyRead> reads,
                                          std::span<const FaceBox> faces, bool face_owns_photo,
                                          const WearerIndex& index,
                                          const std::set<std::int64_t>& rejected, double body_depth,
                                          bool job_scope) {
  JerseyOnlyResult out;
  if (reads.empty() || index.empty()) return out;
  if (face_owns_photo) {
    out.explanations.push_back(
        fmt::format("{} number(s) read, a face match owns the photo", reads.size()));
    return out;
  }
  std::vector<const JerseyRead*> examine;
  if (!faces.empty()) {
    examine = reads_near_players(reads, faces, body_depth, out.explanations);
  } else if (const JerseyRead* main = main_read(reads, out.explanations)) {
    examine.push_back(main);
  }

  // Earlier reads have priority: a subject they claimed is left out of later suggestions without
  // an explanation.
  std::set<std::int64_t> used; // proposed or offered for an earlier number
  const auto suggest = [&](const JerseyRead& r, std::vector<std::int64_t> candidates) {
    out.suggestions.push_back({r.text, r.confidence, r.x, r.y, r.w, r.h, std::move(candidates)});
  };
  const auto propose = [&](const JerseyRead& r, std::int64_t subject) {
    if (!used.insert(subject).second) return;
    out.explanations.push_back(fmt::format("#{} → subject {}", r.text, subject));
    suggest(r, {subject});
  };
  const auto offer = [&](const JerseyRead& r, const std::vector<std::int64_t>& ids) {
    std::vector<std::int64_t> fresh;
    // Only unclaimed subjects remain in the choice: with 7 already used, 4, 7 and 9 become 4 and
    // 9.
    for (std::int64_t id : ids)
      if (used.insert(id).second) fresh.push_back(id);
    if (fresh.empty()) return;
    out.explanations.push_back(
        fmt::format("#{} → pick one of [{}]", r.text, fmt::join(fresh, ", ")));
    suggest(r, std::move(fresh));
  };
  const auto refuse = [&](const JerseyRead& r, const std::string& reason) {
    out.explanations.push_back(fmt::format("#{}: {}", r.text, reason));
  };

  for (const JerseyRead* r : examine) {
    // Index keys are trimmed, so the read is trimmed the same way for the lookup, while the
    // suggestion keeps the text as read.
    auto found = index.find(trim_unicode_white_space(r->text));
    if (found == index.end()) {
      refuse(*r, "no wearer in scope");
      continue;
    }
    const std::vector<JerseyWearer>& wearers = found->second;
    // A sole wearer is proposed in either scope; the scope and team tests below matter only for
    // shared numbers.
    if (wearers.size() == 1) {
      if (rejected.count(wearers.front().subject_id))
        refuse(*r, "the only wearer was rejected on this photo");
      else
        propose(*r, wearers.front().subject_id);
      continue;
    }
    std::vector<std::int64_t> ids;
    std::set<std::pair<int, std::int64_t>> teams;
    for (const JerseyWearer& w : wearers) {
      ids.push_back(w.subject_id);
      teams.insert(team_of(w));
    }
    std::sort(ids.begin(), ids.end());
    if (!job_scope) {
      refuse(*r, fmt::format("{} wearers in the whole library, the number isn't unique",
                             wearers.size()));
    } else if (teams.size() >= 2) {
      refuse(*r, fmt::format("{} wearers across {} teams", wearers.size(), teams.size()));
    } else if (wearers.size() > kMaxPickOne) {
      refuse(*r, fmt::format("{} wearers on one team (pick-one stops at {})", wearers.size(),
                             kMaxPickOne));
    } else {
      // Rejected subjects are removed only after the team and size tests, which count them. Four
      // wearers on one team are refused even if one was rejected, whereas three with one rejected
      // still give a choice of two.
      std::erase_if(ids, [&](std::int64_t id) { return rejected.count(id) > 0; });
      if (ids.empty())
        refuse(*r, "each wearer was rejected on this photo");
      else if (ids.size() == 1)
        propose(*r, ids.front());
      else
        offer(*r, ids);
    }
  }
  return out;
}

} // namespace lumora::processing
