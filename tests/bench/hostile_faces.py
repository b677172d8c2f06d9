#!/usr/bin/env python3
"""Writes a world of one non-convex face (convex FALSE) for the face-set timing
tool (tests/vrml2gl_facesets/time_faceset on a Release build):
  crossing N  N random corners in a square: the outline crosses itself about
              N * N / 8 times (2,000 corners: about 500,000 crossings);
  comb N      an honest concave face of N corners: teeth hanging from a spine.
Usage: hostile_faces.py crossing|comb N > world.wrl"""
import random
import sys


def world(corners, extra=""):
    points = ", ".join("%.6f %.6f 0" % c for c in corners)
    index = " ".join(str(i) for i in range(len(corners)))
    return ("#VRML V2.0 utf8\nViewpoint { position 0 0 3 }\n"
            "Shape { appearance Appearance { material Material { } }\n"
            " geometry IndexedFaceSet { convex FALSE %s\n"
            "  coord Coordinate { point [ %s ] }\n"
            "  coordIndex [ %s -1 ] } }\n" % (extra, points, index))


def crossing(n, seed=1):
    r = random.Random(seed)
    return world([(r.uniform(-1, 1), r.uniform(-1, 1)) for _ in range(n)], "solid FALSE")


def comb(n):
    teeth = (n - 2) // 4
    w = 2.0 / teeth
    corners = []
    for t in range(teeth):
        x = -1 + t * w
        corners += [(x, 1 if t == 0 else 0.8), (x, -1), (x + w / 2, -1), (x + w / 2, 0.8)]
    corners += [(1, 0.8), (1, 1)]
    corners.reverse()  # counter-clockwise seen from the viewpoint
    return world(corners)


if __name__ == "__main__":
    kind, n = sys.argv[1], int(sys.argv[2])
    sys.stdout.write(crossing(n) if kind == "crossing" else comb(n))
