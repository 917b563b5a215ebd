#!/usr/bin/python3
"""Draws tavik.png, the standalone application's 256 x 256 icon: the logo mark on a
dark rounded tile. Like make_pictures.py, whose mark it reuses, it draws at four
times the size and scales down, and its output depends only on the two scripts.
"""

from PIL import Image, ImageDraw

from make_pictures import HERE, SCALE, draw_mark, vertical_gradient

SIZE = 256


def make_icon():
    size = SIZE * SCALE
    tile = vertical_gradient((size, size), (44, 48, 60), (16, 18, 24)).convert("RGBA")
    mask = Image.new("L", (size, size), 0)
    ImageDraw.Draw(mask).rounded_rectangle([0, 0, size - 1, size - 1], radius=48 * SCALE, fill=255)
    tile.putalpha(mask)
    draw_mark(ImageDraw.Draw(tile), (size / 2, size / 2), size * 0.38)
    return tile.resize((SIZE, SIZE), Image.LANCZOS)


if __name__ == "__main__":
    make_icon().save(HERE / "tavik.png", optimize=True)
