#!/usr/bin/python3
"""Jersey photos rendered at test time: a player-like torso (rounded shirt, head
disc) in one of eight kits on a noisy field-and-crowd background, with a one- or
two-digit number in the kit's contrasting colour (DejaVu Sans Bold, 50-220 px
high), turned up to 12 degrees, with folds, blur and JPEG loss.

Writes OUT_DIR/j000.jpg ... and OUT_DIR/truth.json:
  {"j000.jpg": {"number": "23", "box": [x0, y0, x1, y1]}, ...}
box is the number's axis-aligned hull after turning, in pixels.

Usage: make_jerseys.py OUT_DIR COUNT SEED
The same count and seed give the same photos. Runs with Debian's /usr/bin/python3
(python3-pil, python3-numpy, fonts-dejavu-core).
"""
import json
import multiprocessing
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf'
KITS = [((200, 20, 30), (255, 255, 255)), ((20, 40, 160), (255, 255, 255)),
        ((250, 250, 250), (20, 20, 20)), ((250, 210, 0), (20, 30, 120)),
        ((20, 120, 40), (255, 255, 255)), ((30, 30, 30), (240, 200, 0)),
        ((120, 0, 60), (255, 255, 255)), ((255, 120, 0), (0, 0, 0))]


def one(rng, w=1600, h=1200):
    bg = np.zeros((h, w, 3), np.float32)
    bg[: h // 2] = rng.uniform(40, 160, 3)
    bg[h // 2:] = (40, 120 + rng.uniform(-20, 30), 40)
    bg += rng.normal(0, 18, bg.shape)
    img = Image.fromarray(np.clip(bg, 0, 255).astype(np.uint8)).filter(ImageFilter.GaussianBlur(1.5))
    shirt, ink = KITS[rng.integers(len(KITS))]
    size = int(rng.uniform(50, 220))           # digit height
    tw, th = int(size * 2.6), int(size * 3.2)  # torso
    cx, top = int(rng.uniform(tw * 0.7, w - tw * 0.7)), int(rng.uniform(th * 0.35, h - th * 1.05))
    layer = Image.new('RGBA', (w, h))
    d = ImageDraw.Draw(layer)
    d.rounded_rectangle([cx - tw // 2, top, cx + tw // 2, top + th], radius=size // 2, fill=shirt + (255,))
    d.ellipse([cx - size * 0.6, top - size * 1.25, cx + size * 0.6, top + size * 0.05],
              fill=(225, 180, 150, 255))
    number = str(rng.integers(0, 100)) if rng.random() < 0.8 else str(rng.integers(0, 10))
    font = ImageFont.truetype(FONT, size)
    x0, y0, x1, y1 = d.textbbox((0, 0), number, font=font)
    tx, ty = cx - (x1 - x0) // 2 - x0, top + int(th * 0.25) - y0
    d.text((tx, ty), number, font=font, fill=ink + (255,))
    box = [tx + x0, ty + y0, tx + x1, ty + y1]
    ang = float(rng.uniform(-12, 12))
    layer = layer.rotate(ang, resample=Image.BICUBIC, center=(cx, top + th / 2))
    t = np.radians(-ang)
    pts = np.array([[box[0], box[1]], [box[2], box[1]], [box[0], box[3]], [box[2], box[3]]],
                   float) - (cx, top + th / 2)
    rot = pts @ np.array([[np.cos(t), np.sin(t)], [-np.sin(t), np.cos(t)]]) + (cx, top + th / 2)
    box = [float(rot[:, 0].min()), float(rot[:, 1].min()), float(rot[:, 0].max()),
           float(rot[:, 1].max())]
    img.paste(layer, (0, 0), layer)
    arr = np.asarray(img).astype(np.float32)
    yy = np.linspace(-1, 1, h)[:, None, None]
    arr *= 1 + 0.15 * np.sin(yy * rng.uniform(2, 6) + np.linspace(0, 3, w)[None, :, None])  # folds
    img = Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8)).filter(
        ImageFilter.GaussianBlur(rng.uniform(0, 1.5)))
    return img, number, box


def write(job):
    out, seed, i = job
    rng = np.random.default_rng([seed, i])  # each photo its own stream: made in any order
    img, number, box = one(rng)
    name = f'j{i:03d}.jpg'
    # Whole files under temporary names, then renamed: a reader never sees half a photo.
    img.save(os.path.join(out, name + '.part'), 'JPEG', quality=int(rng.uniform(70, 95)))
    os.replace(os.path.join(out, name + '.part'), os.path.join(out, name))
    return name, {'number': number, 'box': box}


def main(argv):
    if len(argv) != 4:
        print('usage: make_jerseys.py OUT_DIR COUNT SEED', file=sys.stderr)
        return 64
    out, count, seed = argv[1], int(argv[2]), int(argv[3])
    os.makedirs(out, exist_ok=True)
    with multiprocessing.Pool(min(4, os.cpu_count() or 1)) as pool:
        truth = dict(pool.map(write, [(out, seed, i) for i in range(count)]))
    path = os.path.join(out, 'truth.json')
    with open(path + '.part', 'w') as f:
        json.dump(truth, f, indent=1)
    os.replace(path + '.part', path)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
