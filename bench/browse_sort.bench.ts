// A sort or filter change over a 20,000-photo listing, as the Browse grid
// recomputes it: pairs, sort, filters. Goal: under 50 ms each.
// Run: cd ui && npx vitest bench --run --dir ../bench
import { bench, describe } from "vitest";
import type { ScannedFile } from "../ui/src/photos/scannedFile";
import {
  NO_FILTERS,
  filterCards,
  sortCards,
  type Rating,
} from "../ui/src/screens/browse/ordering";
import { buildPairGroups, cardsOf } from "../ui/src/screens/browse/pairs";

const COUNT = 20_000;
const list: ScannedFile[] = [];
const ratings = new Map<string, Rating>();
const labels = ["green", "red", null, "blue"];
for (let i = 0; i < COUNT; i++) {
  const raw = i % 3 === 0;
  const stem = `DSC_${String(Math.floor(i / 2)).padStart(5, "0")}`;
  const name = `${stem}.${raw ? "NEF" : "JPG"}`;
  const path = `/shoot/day${i % 4}/${name}`;
  list.push({
    file_path: path,
    file_name: name,
    file_size: 8_000_000 + i,
    modified_at: 1_700_000_000 + i,
    capture_at: i % 10 === 0 ? null : 1_700_000_000 + ((i * 7919) % COUNT),
    capture_subsec_ms: (i * 37) % 1000,
    kind: raw ? "raw" : "direct",
    extension: raw ? "nef" : "jpg",
    protected: i % 50 === 0,
    voice_memo: null,
  });
  ratings.set(path, { rating: i % 6, label: labels[i % 4] });
}
const cards = cardsOf(buildPairGroups(list), false);
const data = { selected: new Set<string>(), ratings, blurOf: () => null };

describe("20,000 photos", () => {
  bench("pair groups", () => void cardsOf(buildPairGroups(list), false));
  for (const key of ["date", "name", "type", "rating", "color"] as const)
    bench(`sort by ${key}`, () => void sortCards(cards, key, "desc", ratings));
  bench(
    "filter by rating and kind",
    () =>
      void filterCards(
        cards,
        { ...NO_FILTERS, kindFilter: "raw", ratingFilters: new Set([3, 4, 5]) },
        data,
      ),
  );
});
