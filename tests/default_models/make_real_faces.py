#!/usr/bin/python3
"""Real-face fixture from the face-api package's demo photos (MIT), made at test time.

Writes into OUT_DIR:
  heads/<person>/head.jpg   one headshot per enrolled person: a crop of the
                            person's face, with margin, from the untouched photo
  photos/<photo>_<alteration>.jpg
                            every demo photo altered four ways: half (half size),
                            rot6 (turned 6 degrees anticlockwise, same canvas),
                            mirror (left-right), dark (30 % darker)
  people.json               [{"name": "sample1_a", "photo": "sample1.jpg",
                              "headshot": "heads/sample1_a/head.jpg",
                              "face_size": 0.104,
                              "centres": {"sample1_half.jpg": [0.27, 0.39], ...}}, ...]
                            every face of the photos; headshot is null for a
                            face nobody is enrolled for (NO_HEADSHOT); face_size
                            is the face box's width and each centre the face
                            centre, as fractions of the photo's width and
                            height (origin top-left)

Usage: make_real_faces.py [--demo DEMO_DIR] OUT_DIR
DEMO_DIR defaults to the source tree's third_party/model-packages/face-api/demo.
Runs with Debian's /usr/bin/python3 (python3-pil).
"""
import argparse
import json
import math
import os
import sys

from PIL import Image, ImageEnhance, ImageOps

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DEMO = os.path.join(HERE, '..', '..', 'third_party', 'model-packages', 'face-api', 'demo')

# Face boxes (x1, y1, x2, y2 in pixels of the upright photo), measured once with
# the default detector: the photos are pinned by the package's version
# (@vladmandic/face-api 1.7.15), so the boxes cannot drift. The size is checked
# so that another version of the photos fails here instead of matching wrongly.
PHOTOS = {
    'sample1.jpg': ((1920, 1280), [(417, 400, 617, 600), (849, 469, 1031, 651),
                                   (1486, 261, 1649, 424)]),
    'sample2.jpg': ((1920, 1367), [(346, 174, 578, 406), (884, 256, 1092, 464),
                                   (1452, 188, 1653, 389)]),
    'sample3.jpg': ((1920, 1350), [(590, 384, 792, 587), (1064, 257, 1314, 507),
                                   (1470, 343, 1698, 572)]),
    'sample4.jpg': ((1920, 1448), [(223, 240, 426, 443), (679, 129, 839, 289),
                                   (985, 223, 1178, 416), (1284, 204, 1454, 374)]),
    'sample5.jpg': ((1920, 1398), [(351, 923, 597, 1169), (569, 457, 767, 655),
                                   (769, 155, 948, 333), (1107, 254, 1294, 441),
                                   (1417, 439, 1628, 650)]),
    'sample6.jpg': ((1920, 1537), [(238, 532, 468, 762), (654, 374, 899, 619),
                                   (1151, 352, 1383, 584), (1474, 312, 1718, 556)]),
}

# Faces that get no headshot. They stay in people.json as faces of their photo.
NO_HEADSHOT = {
    # A profile: its mirror image is another view to a frontal recogniser (cosine 0.37).
    'sample2_a',
    # By all appearances sample1_c again (their headshots score 0.60, no other pair of
    # headshots above 0.43): enrolled twice she would be two subjects.
    'sample3_b',
    # Her crop holds her neighbour's face as large as her own: headshot indexing
    # rightly refuses it as a new person's reference, since it could be either.
    'sample6_d',
}

ROTATION_DEGREES = 6.0


def save_jpeg(image, path, quality):
    # Whole file under a temporary name, then renamed: a reader never sees half a photo.
    tmp = path + '.part'
    image.save(tmp, 'JPEG', quality=quality)
    os.replace(tmp, path)


def alterations(image):
    """(name, altered image, map from photo pixels to altered-photo pixels)."""
    w, h = image.size
    yield 'half', image.resize((w // 2, h // 2), Image.BILINEAR), lambda x, y: (x / 2, y / 2)
    # PIL turns anticlockwise about the centre; on screen (y down) a point moves by -angle.
    t = math.radians(ROTATION_DEGREES)
    cx, cy = w / 2, h / 2

    def turned(x, y):
        u, v = x - cx, y - cy
        return cx + u * math.cos(t) + v * math.sin(t), cy - u * math.sin(t) + v * math.cos(t)

    yield 'rot6', image.rotate(ROTATION_DEGREES, resample=Image.BILINEAR), turned
    yield 'mirror', ImageOps.mirror(image), lambda x, y: (w - x, y)
    yield 'dark', ImageEnhance.Brightness(image).enhance(0.7), lambda x, y: (x, y)


def headshot(image, box):
    """The face with a face's width each side, one height above and 1.5 below."""
    x1, y1, x2, y2 = box
    fw, fh = x2 - x1, y2 - y1
    w, h = image.size
    return image.crop((max(0, x1 - fw), max(0, y1 - fh), min(w, x2 + fw), min(h, int(y2 + 1.5 * fh))))


def demo_missing(demo, tool):
    """True (after saying so) when a pinned demo photo is not in the folder."""
    missing = [n for n in PHOTOS if not os.path.isfile(os.path.join(demo, n))]
    if missing:
        print(f'{tool}: {", ".join(missing)} not in {os.path.abspath(demo)}: '
              'run scripts/install-deps', file=sys.stderr)
    return bool(missing)


def open_demo_photo(demo, photo, tool):
    """The photo upright in RGB, or None (after saying so) when it is not the pinned one."""
    size = PHOTOS[photo][0]
    image = ImageOps.exif_transpose(Image.open(os.path.join(demo, photo))).convert('RGB')
    if image.size != size:
        print(f'{tool}: {photo} is {image.size[0]}x{image.size[1]}, expected '
              f'{size[0]}x{size[1]}: not the pinned demo photo', file=sys.stderr)
        return None
    return image


def main(argv):
    ap = argparse.ArgumentParser(description='Real-face fixture from the demo photos.')
    ap.add_argument('--demo', default=DEFAULT_DEMO, help='folder holding sample1.jpg ... sample6.jpg')
    ap.add_argument('out_dir')
    a = ap.parse_args(argv[1:])

    if demo_missing(a.demo, 'make_real_faces'):
        return 1
    os.makedirs(os.path.join(a.out_dir, 'photos'), exist_ok=True)

    people = []
    for photo, (size, boxes) in PHOTOS.items():
        image = open_demo_photo(a.demo, photo, 'make_real_faces')
        if image is None:
            return 1
        stem = os.path.splitext(photo)[0]
        entries = []
        for i, box in enumerate(boxes):
            name = f'{stem}_{chr(ord("a") + i)}'
            head = None
            if name not in NO_HEADSHOT:
                head = f'heads/{name}/head.jpg'
                os.makedirs(os.path.join(a.out_dir, 'heads', name), exist_ok=True)
                save_jpeg(headshot(image, box), os.path.join(a.out_dir, head), 92)
            entries.append({'name': name, 'photo': photo, 'headshot': head,
                            'face_size': round((box[2] - box[0]) / size[0], 4), 'centres': {}})
        for alteration, altered, where in alterations(image):
            file = f'{stem}_{alteration}.jpg'
            save_jpeg(altered, os.path.join(a.out_dir, 'photos', file), 90)
            aw, ah = altered.size
            for entry, (x1, y1, x2, y2) in zip(entries, boxes):
                x, y = where((x1 + x2) / 2, (y1 + y2) / 2)
                entry['centres'][file] = [round(x / aw, 4), round(y / ah, 4)]
        people.extend(entries)

    path = os.path.join(a.out_dir, 'people.json')
    with open(path + '.part', 'w') as f:
        json.dump(people, f, indent=1)
    os.replace(path + '.part', path)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
