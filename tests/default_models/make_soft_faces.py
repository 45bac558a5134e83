#!/usr/bin/python3
"""Sharp and face-blurred copies of the face-api package's demo photos (MIT), made at test time.

Writes into OUT_DIR, for every demo photo sampleN.jpg:
  sampleN_sharp.jpg   the photo as it is, saved the same way as the soft copy
  sampleN_soft.jpg    the same photo with every face out of focus: a Gaussian
                      blur of the given radius over each face box (grown by a
                      fifth each side, so the aligned face crop lies inside it),
                      feathered into the untouched rest of the photo
  sampleN_{sharp,soft}_{half,rot6,mirror,dark}.jpg
                      each of the two altered as make_real_faces.py alters its
                      photos: half size, turned 6 degrees, mirrored, 30 % darker

The face boxes are make_real_faces.py's, measured with the default detector on
the pinned photos.

Usage: make_soft_faces.py [--demo DEMO_DIR] [--radius R] OUT_DIR
DEMO_DIR defaults to the source tree's third_party/model-packages/face-api/demo;
R (pixels of the photo, default 4) is the blur's standard deviation.
Runs with Debian's /usr/bin/python3 (python3-pil).
"""
import argparse
import os
import sys

from PIL import Image, ImageDraw, ImageFilter

from make_real_faces import DEFAULT_DEMO, PHOTOS, alterations, demo_missing, open_demo_photo, save_jpeg

GROW = 0.2    # of the face box's size, each side
FEATHER = 0.08  # the mask's blur, as a fraction of the face box's width


def soft_faces(image, boxes, radius):
    blurred = image.filter(ImageFilter.GaussianBlur(radius))
    out = image.copy()
    for x1, y1, x2, y2 in boxes:
        fw, fh = x2 - x1, y2 - y1
        mask = Image.new('L', image.size, 0)
        ImageDraw.Draw(mask).rectangle(
            (x1 - GROW * fw, y1 - GROW * fh, x2 + GROW * fw, y2 + GROW * fh), fill=255)
        mask = mask.filter(ImageFilter.GaussianBlur(FEATHER * fw))
        out = Image.composite(blurred, out, mask)
    return out


def main(argv):
    ap = argparse.ArgumentParser(description='Sharp and face-blurred copies of the demo photos.')
    ap.add_argument('--demo', default=DEFAULT_DEMO, help='folder holding sample1.jpg ... sample6.jpg')
    ap.add_argument('--radius', type=float, default=4.0, help='the blur, in pixels of the photo')
    ap.add_argument('out_dir')
    a = ap.parse_args(argv[1:])

    if demo_missing(a.demo, 'make_soft_faces'):
        return 1
    os.makedirs(a.out_dir, exist_ok=True)
    for photo, (_, boxes) in PHOTOS.items():
        image = open_demo_photo(a.demo, photo, 'make_soft_faces')
        if image is None:
            return 1
        stem = os.path.splitext(photo)[0]
        for kind, made in (('sharp', image), ('soft', soft_faces(image, boxes, a.radius))):
            save_jpeg(made, os.path.join(a.out_dir, f'{stem}_{kind}.jpg'), 92)
            for alteration, altered, _ in alterations(made):
                save_jpeg(altered, os.path.join(a.out_dir, f'{stem}_{kind}_{alteration}.jpg'), 92)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
