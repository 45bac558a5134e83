#!/usr/bin/python3
"""Photos for the jersey helper benchmark, in three folders of OUT_DIR:

  players/  one to three players facing the camera: a real face (cut with its
            hair from the face-api package's demo photos) on a rendered shirt
            whose number (45-150 px high) sits on the chest, on a noisy
            field-and-crowd background, turned up to 8 degrees, with folds,
            blur and JPEG loss
  small/    the same with numbers 22-60 px high and more blur: far players,
            where the jersey pair misses more
  backs/    players seen from behind: the rendered shirt and a head disc, no face
  plain/    the demo photos themselves and their half-size copies: faces, no numbers

and truth.json {"players/p000.jpg": ["23", "7"], "plain/sample1.jpg": [], ...}.

Usage: make_jersey_players.py DEMO_DIR OUT_DIR PLAYERS BACKS SEED
small/ holds as many photos as players/. The same counts and seed give the same photos. Runs with Debian's /usr/bin/python3
(python3-pil, python3-numpy, fonts-dejavu-core).
"""
import json
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageOps, ImageFont

# The kits and the font of the jersey tests' own photos.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests',
                                'default_models'))
from make_jerseys import FONT, KITS  # noqa: E402

# Face boxes (x1, y1, x2, y2) of the demo photos, as the default detector finds them.
FACES = {
    'sample1.jpg': [(417, 400, 617, 600), (849, 469, 1031, 651), (1486, 261, 1649, 424)],
    'sample2.jpg': [(884, 256, 1092, 464), (1452, 188, 1653, 389)],
    'sample3.jpg': [(590, 384, 792, 587), (1064, 257, 1314, 507), (1470, 343, 1698, 572)],
    'sample4.jpg': [(223, 240, 426, 443), (679, 129, 839, 289), (985, 223, 1178, 416),
                    (1284, 204, 1454, 374)],
    'sample5.jpg': [(569, 457, 767, 655), (769, 155, 948, 333), (1107, 254, 1294, 441),
                    (1417, 439, 1628, 650)],
    'sample6.jpg': [(238, 532, 468, 762), (654, 374, 899, 619), (1151, 352, 1383, 584),
                    (1474, 312, 1718, 556)],
}


def field(rng, w, h):
    bg = np.zeros((h, w, 3), np.float32)
    bg[: h // 2] = rng.uniform(40, 160, 3)
    bg[h // 2:] = (40, 120 + rng.uniform(-20, 30), 40)
    bg += rng.normal(0, 18, bg.shape)
    return Image.fromarray(np.clip(bg, 0, 255).astype(np.uint8)).filter(ImageFilter.GaussianBlur(1.5))


def finish(rng, img, blur):
    w, h = img.size
    arr = np.asarray(img).astype(np.float32)
    yy = np.linspace(-1, 1, h)[:, None, None]
    arr *= 1 + 0.12 * np.sin(yy * rng.uniform(2, 6) + np.linspace(0, 3, w)[None, :, None])
    return Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8)).filter(
        ImageFilter.GaussianBlur(rng.uniform(*blur)))


def shirt(rng, size, number, back):
    """A shirt layer (RGBA) with its number; the neck at (width / 2, 0)."""
    kit, ink = KITS[rng.integers(len(KITS))]
    tw, th = int(size * 2.6), int(size * 3.2)
    layer = Image.new('RGBA', (tw, th))
    d = ImageDraw.Draw(layer)
    d.rounded_rectangle([0, 0, tw - 1, th - 1], radius=size // 2, fill=kit + (255,))
    font = ImageFont.truetype(FONT, size)
    x0, y0, x1, y1 = d.textbbox((0, 0), number, font=font)
    # A chest number sits higher and is smaller than the one on the back.
    top = int(th * (0.3 if back else 0.22))
    d.text((tw // 2 - (x1 - x0) // 2 - x0, top - y0), number, font=font, fill=ink + (255,))
    return layer


def head(demo, rng):
    photo = list(FACES)[rng.integers(len(FACES))]
    boxes = FACES[photo]
    x1, y1, x2, y2 = boxes[rng.integers(len(boxes))]
    fw, fh = x2 - x1, y2 - y1
    image = Image.open(os.path.join(demo, photo)).convert('RGB')
    crop = image.crop((x1 - int(0.35 * fw), y1 - int(0.45 * fh), x2 + int(0.35 * fw), y2 + int(0.25 * fh)))
    # An oval mask keeps the face and drops the neighbours around it.
    mask = Image.new('L', crop.size, 0)
    ImageDraw.Draw(mask).ellipse([0, 0, crop.size[0] - 1, crop.size[1] - 1], fill=255)
    return crop, mask.filter(ImageFilter.GaussianBlur(4)), fh


def number_text(rng):
    return str(rng.integers(0, 100)) if rng.random() < 0.8 else str(rng.integers(0, 10))


def players_photo(demo, rng, back, small):
    w, h = (1920, 1280) if rng.random() < 0.5 else (1600, 1200)
    img = field(rng, w, h)
    count = 1 if back else int(rng.integers(1, 4))
    numbers = []
    slot = w // count
    for i in range(count):
        size = int(rng.uniform(22, 60) if small else rng.uniform(45, 150))  # digit height
        number = number_text(rng)
        layer = shirt(rng, size, number, back)
        ang = float(rng.uniform(-8, 8))
        cx = int(slot * i + slot / 2 + rng.uniform(-0.15, 0.15) * slot)
        neck = int(rng.uniform(size * 1.6, max(size * 1.7, h - layer.size[1] * 0.9)))
        if back:
            d = ImageDraw.Draw(img)
            d.ellipse([cx - size * 0.6, neck - size * 1.25, cx + size * 0.6, neck + size * 0.05],
                      fill=(90, 60, 40))
        else:
            face, mask, fh = head(demo, rng)
            # The face about as high as the chest number, a little less or more.
            k = size * rng.uniform(0.9, 1.3) / fh
            face = face.resize((max(1, int(face.size[0] * k)), max(1, int(face.size[1] * k))), Image.BICUBIC)
            mask = mask.resize(face.size, Image.BILINEAR)
            img.paste(face, (cx - face.size[0] // 2, neck - face.size[1] + int(0.05 * face.size[1])), mask)
        turned = layer.rotate(ang, resample=Image.BICUBIC, expand=True)
        img.paste(turned, (cx - turned.size[0] // 2, neck), turned)
        numbers.append(number)
    return finish(rng, img, (0.5, 2.5) if small else (0, 1.2)), numbers


def save(img, path, quality):
    img.save(path + '.part', 'JPEG', quality=quality)
    os.replace(path + '.part', path)


def main(argv):
    if len(argv) != 6:
        print('usage: make_jersey_players.py DEMO_DIR OUT_DIR PLAYERS BACKS SEED', file=sys.stderr)
        return 64
    demo, out, players, backs, seed = argv[1], argv[2], int(argv[3]), int(argv[4]), int(argv[5])
    truth = {}
    for folder in ('players', 'small', 'backs', 'plain'):
        os.makedirs(os.path.join(out, folder), exist_ok=True)
    for kind, (folder, count, back, small) in enumerate(
            (('players', players, False, False), ('small', players, False, True),
             ('backs', backs, True, False))):
        for i in range(count):
            rng = np.random.default_rng([seed, kind, i])
            img, numbers = players_photo(demo, rng, back, small)
            name = f'{folder}/{folder[0]}{i:03d}.jpg'
            save(img, os.path.join(out, name), int(rng.uniform(75, 95)))
            truth[name] = numbers
    for photo in FACES:
        image = ImageOps.exif_transpose(Image.open(os.path.join(demo, photo))).convert('RGB')
        stem = os.path.splitext(photo)[0]
        save(image, os.path.join(out, f'plain/{stem}.jpg'), 92)
        save(image.resize((image.width // 2, image.height // 2), Image.BILINEAR),
             os.path.join(out, f'plain/{stem}_half.jpg'), 90)
        truth[f'plain/{stem}.jpg'] = []
        truth[f'plain/{stem}_half.jpg'] = []
    with open(os.path.join(out, 'truth.json.part'), 'w') as f:
        json.dump(truth, f, indent=1, sort_keys=True)
    os.replace(os.path.join(out, 'truth.json.part'), os.path.join(out, 'truth.json'))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
