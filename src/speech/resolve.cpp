// The roster in force for a memo and the matching of its mentions against it.
#include "speech/resolve.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <memory>

#include "core/text.hpp"
#include "db/folder_bindings.hpp"
#include "processing/grown_refs.hpp"

namespace lumora::speech {
namespace {

constexpr float kLastName = 0.85f;
constexpr float kFirstName = 0.6f;
constexpr float kFullNamePrefix = 0.5f;
constexpr float kFirstAndLast = 0.98f;
constexpr float kBoost = 0.1f;       // a team heard near a shared number; number and name
constexpr float kSharedShare = 0.8f; // a shared number no team word settles
constexpr float kTeamHeard = 0.8f;
// Applied to a row's final confidence. A shared number that no team word settles survives only if
// its own confidence is about 0.5625 or more, since 0.5625 * 0.8 = 0.45. The name confidences
// above lie over this limit.
constexpr float kLowestKept = 0.45f;
// Compared with the difference of token indexes: a number at token 10 reaches team words at tokens
// 6 to 14, so at most three tokens stand between.
constexpr std::size_t kTeamReach = 4; // tokens between a shared number and its team word

constexpr std::string_view kTeamFillers[] = {"united", "club", "team", "city"};

bool ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool word_character(char32_t c) {
  return ascii_alnum(c) || (c >= 0x80 && (is_alphabetic(c) || is_numeric(c)));
}

// The maximal runs of text whose characters pass in_word, in order.
template <typename Pred> std::vector<std::string> runs(std::string_view text, Pred in_word) {
  std::vector<std::string> out;
  std::string run;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    // next_code_point moves i past the character it returns, which is why the loop has no step of
    // its own and substr(at, i - at) is exactly that character's bytes.
    if (in_word(next_code_point(text, i))) {
      run.append(text.substr(at, i - at));
    } else if (!run.empty()) {
      out.push_back(std::move(run));
      // A moved-from string holds an unspecified value, so it is emptied before the next run is
      // gathered.
      run.clear();
    }
  }
  // A run that reaches the end of the text has no separator after it to push it.
  if (!run.empty()) out.push_back(std::move(run));
  return out;
}

std::optional<std::string> folded(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return processing::fold_name(*text);
}

// The form a roster jersey is compared in. A blank jersey matches nothing:
// normalised it would read "0" and answer to a spoken "zero" or "oh".
std::optional<std::string> jersey_key(const std::optional<std::string>& jersey) {
  if (!jersey) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(*jersey);
  if (trimmed.empty()) return std::nullopt;
  return normalize_jersey_number(trimmed);
}

// An entry's texts folded once per call.
struct EntryFolds {
  std::optional<std::string> jersey;
  std::optional<std::string> first;
  std::optional<std::string> last;
  std::optional<std::string> team; // of the trimmed team, as the team list holds it
  std::vector<std::string> full_name_words;
};

// Folds of texts that many rows share (their teams), made once per call.
class FoldCache {
public:
  // Keyed by the exact text, so two spellings of a team are folded separately. The reference stays
  // good while more folds are added, because a std::map does not move its nodes.
  const std::string& fold(std::string_view text) {
    auto it = folds_.find(text);
    if (it == folds_.end())
      it = folds_.emplace(std::string(text), processing::fold_name(text)).first;
    return it->second;
  }

private:
  // std::less<> lets find take a string_view without building a std::string for each lookup.
  std::map<std::string, std::string, std::less<>> folds_;
};

EntryFolds entry_folds(const MentionRosterEntry& e, FoldCache& teams) {
  EntryFolds f;
  f.jersey = jersey_key(e.jersey);
  f.first = folded(e.first_name);
  f.last = folded(e.last_name);
  // Trimmed as in roster_team_names, so that match_shared_number can compare this fold with the
  // fold of a team that was heard.
  if (e.team) f.team = teams.fold(trim_unicode_white_space(*e.team));
  // The apostrophe counts as part of a word here, so "o'brien" stays whole as it does in a
  // transcript token.
  f.full_name_words = runs(processing::fold_name(e.full_name),
                           [](char32_t c) { return word_character(c) || c == '\''; });
  return f;
}

// An absent or empty fold equals nothing, so a row with a blank first or last name is not matched
// through that field.
bool present_and_equal(const std::optional<std::string>& fold, std::string_view text) {
  return fold && !fold->empty() && *fold == text;
}

// What the candidates have gathered for one roster row. The text, span and confidence come from
// the strongest candidate, while by_number and by_name remember each kind of match, even one too
// weak to replace the rest.
struct RowBest {
  bool found = false;
  std::string text;
  std::size_t start = 0;
  std::size_t end = 0;
  float confidence = 0;
  bool by_number = false;
  bool by_name = false;
};

void keep_row_best(RowBest& best, const MentionCandidate& c, float confidence, bool by_number) {
  // Strictly greater: candidates arrive in spoken order, so of two equally strong ones the earlier
  // keeps the span.
  if (!best.found || confidence > best.confidence) {
    best.found = true;
    best.text = c.text;
    best.start = c.start;
    best.end = c.end;
    best.confidence = confidence;
  }
  (by_number ? best.by_number : best.by_name) = true;
}

// One per token that names a team, so a team may appear several times. The repeats are needed to
// measure how near a team word is to a shared number; only the final list drops them.
struct TeamMention {
  std::string folded;
  std::size_t token_index = 0;
  MemoHit hit;
};

// A team the memo may name: its trimmed name, fold and the words that name it alone.
struct TeamWords {
  std::string name;
  std::string fold;
  std::vector<std::string> words;
};

std::vector<TeamWords> team_words(std::span<const MentionRosterEntry> entries,
                                  const std::optional<std::string>& home_team) {
  std::vector<TeamWords> teams;
  for (std::string& name : roster_team_names(entries, home_team)) {
    std::string fold = processing::fold_name(name);
    // The words are taken from the fold before the next line moves it away.
    std::vector<std::string> words = team_name_words(fold);
    teams.push_back({std::move(name), std::move(fold), std::move(words)});
  }
  return teams;
}

std::vector<TeamMention> team_mentions(const std::vector<TranscriptToken>& tokens,
                                       const std::vector<TeamWords>& teams) {
  std::vector<TeamMention> out;
  if (teams.empty()) return out;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const std::string& token = tokens[k].text;
    // Lengths are in bytes. A three-byte token can only match a whole fold, since team_name_words
    // gives no word under four bytes.
    if (token.size() < 3) continue;
    for (const TeamWords& team : teams) {
      if (token != team.fold &&
          std::find(team.words.begin(), team.words.end(), token) == team.words.end())
        continue;
      MemoHit hit;
      hit.hit_key = "team:" + team.fold;
      hit.kind = MentionKind::kTeam;
      hit.text = token;
      hit.span_start = tokens[k].start;
      hit.span_end = tokens[k].end;
      hit.team = team.name;
      hit.confidence = kTeamHeard;
      out.push_back({team.fold, k, std::move(hit)});
      // A token names one team at most, the first that matches in list order. If "Blue Hawks" and
      // "Red Hawks" are both listed, "hawks" counts for "Blue Hawks".
      break;
    }
  }
  return out;
}

// A number that several rows wear: a team word near it picks that team's rows.
void match_shared_number(const MentionCandidate& c, const std::vector<std::size_t>& matching,
                         const std::vector<TeamMention>& mentions,
                         const std::vector<EntryFolds>& folds, std::vector<RowBest>& best) {
  const TeamMention* nearest = nullptr;
  std::size_t nearest_distance = 0;
  for (const TeamMention& m : mentions) {
    // The larger index comes first in the subtraction, because the indexes are unsigned and a
    // negative difference would wrap to a huge distance.
    const std::size_t distance = m.token_index > c.token_index ? m.token_index - c.token_index
                                                               : c.token_index - m.token_index;
    // On a tie the earlier team word stays: for a number at token 10, team words at 8 and 12 are
    // both 2 away and the one at 8 is used.
    if (distance <= kTeamReach && (!nearest || distance < nearest_distance)) {
      nearest = &m;
      nearest_distance = distance;
    }
  }
  // Only the nearest team is tried. If none of the matching rows belongs to it, it settles nothing
  // and the rows get the reduced confidence below.
  if (nearest) {
    std::vector<std::size_t> of_team;
    for (std::size_t e : matching)
      if (folds[e].team && *folds[e].team == nearest->folded) of_team.push_back(e);
    if (!of_team.empty()) {
      // Several rows of the team may wear the number, and each gets the raised value: 0.6 becomes
      // 0.7, and 0.95 stops at 1.
      const float boosted = std::min(c.confidence + kBoost, 1.0f);
      for (std::size_t e : of_team)
        keep_row_best(best[e], c, boosted, true);
      return;
    }
  }
  // Each wearer stays possible at a lower confidence: 0.9 becomes 0.72, while 0.5 becomes 0.4 and
  // is dropped later unless a name also matched the row. by_number is set either way, so such a
  // row still counts as number and name.
  for (std::size_t e : matching)
    keep_row_best(best[e], c, c.confidence * kSharedShare, true);
}

} // namespace

// The values are matched to the fields by position. Two neighbouring texts, such as the first and
// last name, could change places without a compile error, so keep this order in step with the
// struct.
MentionRosterEntry mention_roster_entry(const db::RosterRow& row) {
  return {row.shortcode,  row.full_name, row.roster_id, row.jersey,
          row.first_name, row.last_name, row.team,      row.is_common_code};
}

std::string memo_folder(std::string_view memo_path) {
  const std::string text = lossy_utf8(memo_path);
  const auto parent = db::folder_path_parent(text);
  return parent ? std::string(*parent) : std::string();
}

MemoRosterContext memo_roster_context(db::DbPool& pool, std::string_view folder) {
  MemoRosterContext context;
  db::EffectiveRoster binding;
  try {
    binding = db::folder_roster_binding_effective(pool, folder);
  } catch (const std::exception&) {
    return context; // a binding that cannot be read binds nothing
  }
  if (!binding.roster_id) return context;
  // From here the context counts as bound, even if the rows turn out to be unreadable.
  context.bound = true;
  context.roster_id = *binding.roster_id;
  context.version_id = binding.version_id;
  context.home_team = binding.home_team;

  if (context.version_id) {
    // A roster that cannot be read, or is gone, cannot vouch that the pinned
    // version is its current one.
    std::optional<db::Roster> roster;
    try {
      roster = db::roster_by_id(pool, context.roster_id);
    } catch (const std::exception&) {
    }
    // With version 7 pinned, a roster whose current version is 7 uses its current rows; if the
    // current version is 9, the rows of version 7 are loaded instead.
    context.version_used = !roster || roster->current_version_id != context.version_id;
  }
  try {
    // version_used is set only where version_id has a value, so the dereference below has one too.
    context.rows = context.version_used ? db::load_roster_version_rows(pool, *context.version_id)
                                        : db::list_for_roster(pool, context.roster_id);
  } catch (const std::exception&) {
    context.rows.clear(); // the memo keeps its transcript, without row hits
  }
  return context;
}

std::vector<std::string> roster_team_names(std::span<const MentionRosterEntry> entries,
                                           const std::optional<std::string>& home_team) {
  std::vector<std::string> names;
  const auto add = [&](const std::optional<std::string>& team) {
    if (!team) return;
    const std::string_view trimmed = trim_unicode_white_space(*team);
    if (!trimmed.empty()) names.emplace_back(trimmed);
  };
  for (const MentionRosterEntry& e : entries)
    add(e.team);
  add(home_team);
  if (names.size() < 2) return names;
  // Sorting puts equal names side by side, so comparing neighbours finds exact repeats and each
  // distinct name is folded once.
  std::sort(names.begin(), names.end());
  std::vector<std::string> kept;
  std::string last_fold;
  for (std::size_t k = 0; k < names.size(); ++k) {
    // Most rows repeat the name before them, whose fold is known.
    if (k > 0 && names[k] == names[k - 1]) continue;
    std::string fold = processing::fold_name(names[k]);
    // last_fold belongs to the last kept name, so of neighbouring spellings that fold alike the
    // first in byte order stays. The kept.empty() test matters because last_fold starts empty and
    // would otherwise swallow a first name that folds to nothing.
    if (!kept.empty() && fold == last_fold) continue;
    last_fold = std::move(fold);
    kept.push_back(names[k]);
  }
  return kept;
}

// "red hawks united" gives only "hawks": "red" is too short and "united" is a filler. The result
// may be empty, and then only a token equal to the whole fold names the team.
std::vector<std::string> team_name_words(std::string_view folded) {
  std::vector<std::string> words = runs(folded, word_character);
  std::erase_if(words, [](const std::string& w) {
    return w.size() < 4 ||
           std::find(std::begin(kTeamFillers), std::end(kTeamFillers), w) != std::end(kTeamFillers);
  });
  return words;
}

// folds[e] belongs to entries[e], and resolve_memo_mentions uses the same index for its RowBest
// list, so the two vectors must keep equal length and order.
struct MentionRoster::Prepared {
  std::vector<MentionRosterEntry> entries;
  std::vector<EntryFolds> folds;
  std::vector<TeamWords> teams;
};

MentionRoster::MentionRoster(std::vector<MentionRosterEntry> entries,
                             const std::optional<std::string>& home_team) {
  auto p = std::make_shared<Prepared>();
  FoldCache team_folds;
  p->folds.reserve(entries.size());
  for (const MentionRosterEntry& e : entries)
    p->folds.push_back(entry_folds(e, team_folds));
  p->teams = team_words(entries, home_team);
  // Moved last, since the folds and the team words above are read from entries.
  p->entries = std::move(entries);
  prepared_ = std::move(p);
}

MentionRoster mention_roster(const MemoRosterContext& context) {
  std::vector<MentionRosterEntry> entries;
  entries.reserve(context.rows.size());
  for (const db::RosterRow& r : context.rows)
    entries.push_back(mention_roster_entry(r));
  return MentionRoster(std::move(entries), context.home_team);
}

// Copies and folds the entries on each call. To match many transcripts against one roster, build a
// MentionRoster once and use the other overload.
std::vector<MemoHit> resolve_memo_mentions(std::string_view transcript,
                                           std::span<const MentionRosterEntry> entries,
                                           const std::optional<std::string>& home_team) {
  return resolve_memo_mentions(
      transcript, MentionRoster({entries.begin(), entries.end()}, home_team));
}

std::vector<MemoHit> resolve_memo_mentions(std::string_view transcript,
                                           const MentionRoster& roster) {
  const std::vector<TranscriptToken> tokens = transcript_tokens(transcript);
  const std::vector<MentionCandidate> candidates = mention_candidates(tokens);
  if (candidates.empty()) return {};
  const MentionRoster::Prepared& prepared = roster.prepared();
  const std::vector<MentionRosterEntry>& entries = prepared.entries;
  const std::vector<EntryFolds>& folds = prepared.folds;
  // Found before any number is matched, because the team word that settles a shared number may be
  // spoken after it.
  const std::vector<TeamMention> mentions = team_mentions(tokens, prepared.teams);
  std::vector<RowBest> best(entries.size());

  for (const MentionCandidate& c : candidates) {
    if (c.number) {
      std::vector<std::size_t> matching;
      // c.number has a value here, so a row without a jersey key cannot equal it. Jerseys are
      // compared normalised: a stored "07" is looked up as "7", while "00" stays distinct from
      // "0".
      for (std::size_t e = 0; e < entries.size(); ++e)
        if (!entries[e].is_common_code && folds[e].jersey == c.number) matching.push_back(e);
      if (matching.size() == 1)
        keep_row_best(best[matching.front()], c, c.confidence, true);
      else if (matching.size() > 1)
        match_shared_number(c, matching, mentions, folds, best);
      continue;
    }
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (entries[e].is_common_code) continue;
      const EntryFolds& f = folds[e];
      float confidence = 0;
      // The tests run from strongest to weakest and the first that holds decides. A last name
      // shared by three rows gives each of them 0.85. For the prefix test, "alex" finds
      // "alexander" at 0.5, but "ale" is too short.
      if (present_and_equal(f.last, c.text))
        confidence = kLastName;
      else if (present_and_equal(f.first, c.text))
        confidence = kFirstName;
      else if (c.text.size() > 3 &&
               std::any_of(f.full_name_words.begin(), f.full_name_words.end(),
                           [&](const std::string& w) { return w.starts_with(c.text); }))
        confidence = kFullNamePrefix;
      else
        continue;
      keep_row_best(best[e], c, confidence, false);
    }
  }

  // A first name straight before a last name (words that made no candidate
  // may stand between) names that one row, whatever matched it before.
  for (std::size_t k = 0; k + 1 < candidates.size(); ++k) {
    const MentionCandidate& a = candidates[k];
    const MentionCandidate& b = candidates[k + 1];
    // A number between two names breaks the pair, since only neighbouring candidates are compared.
    if (a.number || b.number) continue;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      // An ordinary row with this first name was already found in the loop above. The found test
      // therefore keeps out common codes, which that loop skips.
      if (!best[e].found || !present_and_equal(folds[e].first, a.text) ||
          !present_and_equal(folds[e].last, b.text))
        continue;
      // A stronger number match keeps its confidence, but the text and span are replaced
      // regardless. The span runs from the first name to the end of the last name, including any
      // words between.
      best[e].confidence = std::max(best[e].confidence, kFirstAndLast);
      best[e].by_name = true;
      best[e].text = a.text + " " + b.text;
      best[e].start = a.start;
      best[e].end = b.end;
    }
  }

  std::vector<MemoHit> hits;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const RowBest& b = best[e];
    if (!b.found) continue;
    MemoHit hit;
    hit.confidence = b.confidence;
    // A number at 0.7 and a last name at 0.85 leave 0.85 as the best, and together they give 0.95.
    // The text and span remain those of the stronger match.
    if (b.by_number && b.by_name) {
      hit.kind = MentionKind::kJerseyName;
      hit.confidence = std::min(b.confidence + kBoost, 1.0f);
    } else {
      hit.kind = b.by_number ? MentionKind::kJersey : MentionKind::kName;
    }
    if (hit.confidence < kLowestKept) continue;
    const MentionRosterEntry& entry = entries[e];
    // Made of the roster and shortcode only, not of the words heard, so a stored decision still
    // applies when the row is matched through other words.
    hit.hit_key = "row:" + std::to_string(entry.roster_id) + ":" + entry.shortcode;
    hit.text = b.text;
    hit.span_start = b.start;
    hit.span_end = b.end;
    hit.roster_id = entry.roster_id;
    hit.roster_code = entry.shortcode;
    hit.jersey = entry.jersey;
    hit.full_name = entry.full_name;
    hit.team = entry.team;
    hits.push_back(std::move(hit));
  }
  // A team gives one hit, at its first mention, as mentions are in token order.
  std::vector<std::string> teams_heard;
  for (const TeamMention& m : mentions) {
    if (std::find(teams_heard.begin(), teams_heard.end(), m.folded) != teams_heard.end()) continue;
    teams_heard.push_back(m.folded);
    hits.push_back(m.hit);
  }
  // Stable, so where spans start together row hits stay in roster order and come before a team
  // hit.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const MemoHit& x, const MemoHit& y) { return x.span_start < y.span_start; });
  return hits;
}

std::vector<MemoHit> build_memo_hits(const db::MemoTranscriptRow& row,
                                     const MemoRosterContext& context) {
  // Tested here as well as in the other overload, so that the roster is not folded for a row that
  // can have no hits.
  if (row.status != "done" || !row.transcript) return {};
  return build_memo_hits(row, mention_roster(context));
}

std::vector<MemoHit> build_memo_hits(const db::MemoTranscriptRow& row,
                                     const MentionRoster& roster) {
  if (row.status != "done" || !row.transcript) return {};
  std::vector<MemoHit> hits = resolve_memo_mentions(*row.transcript, roster);
  const auto listed = [](const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  for (MemoHit& hit : hits)
    hit.state = listed(row.dismissed, hit.hit_key)   ? "dismissed"
                : listed(row.confirmed, hit.hit_key) ? "confirmed"
                                                     : "pending";
  return hits;
}

} // namespace lumora::speech
