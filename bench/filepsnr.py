# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# PSNR over red, green and blue of a converted picture against the picture file it came from,
# both as binary PPM files (ImageMagick: convert X -depth 8 X.ppm): the original as its file
# holds it, every converted channel widened from its top five bits as the console shows it
# (v << 3 | v >> 2). For the benchmark scripts; prints the figure, or "inf".
#
#   python3 bench/filepsnr.py ORIGINAL.ppm CONVERTED.ppm [X Y WIDTH HEIGHT]
#
# Without the region, the top-left part that both cover; with it, the region of CONVERTED at
# (X, Y) against the top-left WIDTH x HEIGHT of ORIGINAL.
import math
import sys


def ppm(path):
    data = open(path, 'rb').read()
    fields, i = [], 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b'#':
            i = data.index(b'\n', i)
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[i + 1:i + 1 + 3 * w * h]


wa, ha, a = ppm(sys.argv[1])
wb, hb, b = ppm(sys.argv[2])
if len(sys.argv) > 3:
    x0, y0, w, h = (int(v) for v in sys.argv[3:7])
else:
    x0, y0, w, h = 0, 0, min(wa, wb), min(ha, hb)
shown = [(v >> 3) << 3 | (v >> 3) >> 2 for v in range(256)]
se = 0
for y in range(h):
    ra = a[3 * y * wa:3 * (y * wa + w)]
    rb = b[3 * ((y0 + y) * wb + x0):3 * ((y0 + y) * wb + x0 + w)]
    se += sum((p - shown[q]) ** 2 for p, q in zip(ra, rb))
mse = se / (3 * w * h)
print('inf' if mse == 0 else '%.2f' % (10 * math.log10(255 * 255 / mse)))
