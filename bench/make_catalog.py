#!/usr/bin/env python3
"""Writes a generated catalog straight into a test home's database: one drive
(offline: its mount path does not exist), `count` assets with one original
each in folders of 1,000, and a thumbnail per asset in the derivative store,
hard links to a few distinct JPEGs so each asset has a file of its own.

Usage: make_catalog.py <database> <derivative store> <count> <thumbnail>...
The database must already hold the schema (any command run against the home
creates it)."""
import os
import sqlite3
import sys
import time


def main():
    db_path, store, count, thumbs = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    if not thumbs:
        sys.exit("make_catalog.py: no thumbnails given")
    folder = os.path.join(store, "thumbs")
    os.makedirs(folder, exist_ok=True)
    began = time.monotonic()
    sizes = [os.path.getsize(t) for t in thumbs]
    first, last = ["Ana", "Ben", "Carla", "Dev", "Elif"], ["Ramos", "Berg", "Okafor", "Lind"]
    start = 1_704_067_200  # 2024-01-01, camera clock as UTC

    con = sqlite3.connect(db_path, timeout=30)
    with con:
        con.execute("DELETE FROM cat_volumes WHERE volume_uuid = 'bench-catalog-browser'")
        volume = con.execute(
            "INSERT INTO cat_volumes (volume_uuid, label, mount_path, total_bytes) "
            "VALUES ('bench-catalog-browser', 'BENCH', '/media/bench/BENCH', 2000000000000)"
        ).lastrowid
        base = con.execute("SELECT COALESCE(MAX(id), 0) FROM cat_assets").fetchone()[0]

        def assets():
            for i in range(count):
                person = f'["{first[i % 5]} {last[i % 4]}"]' if i % 3 == 0 else None
                yield (base + i + 1, f"bench-{i:012d}", start + i * 7, i % 6, person)

        con.executemany(
            "INSERT INTO cat_assets (id, content_hash, capture_at, width, height, rating, people) "
            "VALUES (?, ?, ?, 6000, 4000, ?, ?)",
            assets(),
        )
        con.executemany(
            "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
            "VALUES (?, ?, ?, ?, 24000000, 'original')",
            (
                (base + i + 1, volume, f"Shoots/Game {i // 1000:03d}/BENCH_{i:06d}.JPG", f"BENCH_{i:06d}.JPG")
                for i in range(count)
            ),
        )

        def derivatives():
            for i in range(count):
                path = os.path.join(folder, f"{base + i + 1}.jpg")
                if not os.path.exists(path):
                    os.link(thumbs[i % len(thumbs)], path)
                yield (base + i + 1, path, sizes[i % len(thumbs)])

        con.executemany(
            "INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes, gen_dim, gen_quality) "
            "VALUES (?, 'thumb', ?, ?, 512, 80)",
            derivatives(),
        )
        con.execute(
            "INSERT OR IGNORE INTO cat_roots (volume_id, rel_path, label) VALUES (?, 'Shoots', 'Shoots')",
            (volume,),
        )
    con.close()
    print(f"generated {count:,} assets in {time.monotonic() - began:.1f} s")


if __name__ == "__main__":
    main()
