#!/usr/bin/env python3
"""Writes a world of one non-convex face (convex FALSE) for the face-set timing
tool (tests/vrml2gl_facesets/time_faceset on a Release build):
  crossing N  N random corners in a square: the outline crosses itself about
              N * N / 8 times (2,000 corners: about 500,000 crossings);
  comb N      an honest concave face of N corners: teeth hanging from a spine;
  plate N     an honest face of a plate with N round holes of 18 corners, in
              chains of 40 (25 chains for 1,000 holes: 18,054 corners), each
              chain joined to the rim by a thin channel up through its holes;
  coast N     an honest face of N corners round a wiggly coastline, the same
              shape whatever N (bays within bays down to a tenth of a pixel);
  cluster N   a face of two far corners and N corners inside [0, 5e-8]^2;
  cluster-cap N  an Extrusion whose cross-section is that face;
  zigzag N    N corners going back and forth along one line, each step
              forward twice as long as the step back;
  star N      N spokes out from one centre and back, in angle order.
Usage: hostile_faces.py crossing|comb|plate|coast|cluster|cluster-cap|zigzag|star N > world.wrl
and, gzip-compressed, a face set whose N corners all lie on four points (quads
of one square, creaseAngle 3):
  shared N convex|concave|vrml1 [small]
              VRML 97 with convex TRUE or FALSE, or VRML 1.0; "small" draws the
              square a thousandth of a unit wide beside a large triangle, so
              that the frames cost the work per corner and not the filling of
              the screen N / 2 times.
  lapped SETS SETS face sets, each one face going round the small square
              2,000 times (8,000 corners at four points), not convex;
  sets KIND SETS  SETS face sets of one face each on one shared Coordinate,
              not convex: KIND star199 is a star of 199 corners joined every
              6th (995 crossings, within the tessellator's reach), star333 one
              of 333 joined every 4th (999 crossings, past it), concave5 a
              notched square of 5 corners, comb257 a comb of 257 corners;
              "wide" moves its coordinates of 0 to 1e-30, so that its corners
              need a grid of more than 62 bits.
  tangled SETS CORNERS [A B]
              SETS face sets, each one face of CORNERS corners (at least
              A + B + 4) that crosses itself A * B times (A even, B odd;
              18 * 55 = 990 by default): A edges zigzag up and down, B long
              edges zigzag across all of them, and the rest of the corners
              close the outline round an arc that crosses nothing. The face
              sets share their points.
Usage: hostile_faces.py shared N KIND [small] > world.wrl.gz
       hostile_faces.py lapped SETS > world.wrl.gz
       hostile_faces.py sets KIND SETS [wide] > world.wrl.gz
       hostile_faces.py tangled SETS CORNERS [A B] > world.wrl.gz"""
import gzip
import math
import random
import sys


def world(corners, extra="", digits=6):
    points = ", ".join("%.*f %.*f 0" % (digits, c[0], digits, c[1]) for c in corners)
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


def plate(holes, rows=40):
    r, w = 0.3, 0.02
    d = math.asin(w / 2 / r)
    columns = (holes + rows - 1) // rows
    corners = [(0, 0)]

    def arc(cx, cy, a0, a1, n):
        corners.extend((cx + r * math.cos(a0 + (a1 - a0) * i / (n - 1)),
                        cy + r * math.sin(a0 + (a1 - a0) * i / (n - 1))) for i in range(n))

    for c in range(columns):
        x, chain = c + 0.5, min(rows, holes - c * rows)
        corners.append((x - w / 2, 0))
        # up the left sides of the holes, round the top one, down the right sides
        for j in range(chain - 1):
            arc(x, j + 0.5, 1.5 * math.pi - d, 0.5 * math.pi + d, 9)
        arc(x, chain - 0.5, 1.5 * math.pi - d, -0.5 * math.pi + d, 18)
        for j in reversed(range(chain - 1)):
            arc(x, j + 0.5, 0.5 * math.pi - d, -0.5 * math.pi + d, 9)
        corners.append((x + w / 2, 0))
    corners += [(columns, 0), (columns, rows), (0, rows)]
    scale = 2.0 / max(columns, rows)  # within the view, as the other faces
    return world([(x * scale - 1, y * scale - 1) for x, y in corners], "solid FALSE")


def coast(n):
    corners = []
    for i in range(n):
        t = 2 * math.pi * i / n
        r = 0.7 + sum(0.12 / 1.9 ** (0.6 * q) * math.sin(round(3 * 1.9 ** q) * t + q * 1.7) for q in range(14))
        corners.append((r * math.cos(t), r * math.sin(t)))
    return world(corners, digits=9)


def cluster_corners(n, seed=1):
    r = random.Random(seed)
    return [(1, 0), (0, 1)] + [(r.uniform(0, 5e-8), r.uniform(0, 5e-8)) for _ in range(n)]


def cluster(n):
    points = ", ".join("%.9g %.9g 0" % c for c in cluster_corners(n))
    return ("#VRML V2.0 utf8\nViewpoint { position 0.3 0.3 2 }\n"
            "Shape { appearance Appearance { material Material { } }\n"
            " geometry IndexedFaceSet { convex FALSE solid FALSE\n"
            "  coord Coordinate { point [ %s ] }\n"
            "  coordIndex [ %s -1 ] } }\n" % (points, " ".join(str(i) for i in range(n + 2))))


def cluster_cap(n):
    section = ", ".join("%.9g %.9g" % c for c in cluster_corners(n))
    return ("#VRML V2.0 utf8\nViewpoint { position 0.3 2 0.3 orientation 1 0 0 -1.5708 }\n"
            "Shape { appearance Appearance { material Material { } }\n"
            " geometry Extrusion { solid FALSE crossSection [ %s ] } }\n" % section)


def zigzag(n):
    step = 2.0 / (n // 2 + 3)
    xs = [(i // 2 + 2 * (i % 2)) * step - 1 for i in range(n)]
    return world([(x, x / 2) for x in xs], "solid FALSE", digits=9)


def star(n):
    corners = []
    for k in range(n):
        a = 2 * math.pi * k / n
        corners += [(0, 0), (math.cos(a), math.sin(a))]
    return world(corners, "solid FALSE", digits=9)


def shared(n, kind, small, out):
    size = 0.001 if small else 1
    square = "0 0 0, %g 0 0, %g %g 0, 0 %g 0" % (size, size, size, size)
    with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9) as f:
        if kind == "vrml1":
            f.write(b"#VRML V1.0 ascii\nSeparator {\n")
            if small:
                f.write(b"Coordinate3 { point [ -10 -10 -1, 10 -10 -1, 0 10 -1 ] }\n"
                        b"IndexedFaceSet { coordIndex [ 0, 1, 2 ] }\n")
            f.write(b"ShapeHints { creaseAngle 3 }\nCoordinate3 { point [ %s ] }\n"
                    b"IndexedFaceSet { coordIndex [\n" % square.encode())
            face, close = b"0, 1, 2, 3, -1,\n", b"] } }\n"
        else:
            f.write(b"#VRML V2.0 utf8\n")
            if small:
                f.write(b"Shape { geometry IndexedFaceSet { coord Coordinate { point [ -10 -10 -1, "
                        b"10 -10 -1, 0 10 -1 ] } coordIndex [ 0 1 2 ] } }\n")
            f.write(b"Shape { appearance Appearance { material Material { } }\n"
                    b" geometry IndexedFaceSet { creaseAngle 3 convex %s\n"
                    b"  coord Coordinate { point [ %s ] }\n  coordIndex [\n"
                    % (b"TRUE" if kind == "convex" else b"FALSE", square.encode()))
            face, close = b"0 1 2 3 -1\n", b"] } }\n"
        faces = n // 4
        for _ in range(faces // 1000):
            f.write(face * 1000)
        f.write(face * (faces % 1000))
        f.write(close)


def lapped(sets, out):
    laps = b"0 1 2 3 " * 2000
    with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9) as f:
        f.write(b"#VRML V2.0 utf8\n"
                b"Shape { geometry IndexedFaceSet { coord Coordinate { point [ -10 -10 -1, "
                b"10 -10 -1, 0 10 -1 ] } coordIndex [ 0 1 2 ] } }\n")
        for k in range(sets):
            coord = (b"DEF C Coordinate { point [ 0 0 0, 0.001 0 0, 0.001 0.001 0, 0 0.001 0 ] }"
                     if k == 0 else b"USE C")
            f.write(b"Shape { appearance Appearance { material Material { } }\n"
                    b" geometry IndexedFaceSet { creaseAngle 3 convex FALSE coord %s\n"
                    b"  coordIndex [ %s] } }\n" % (coord, laps))


def star_polygon(p, q):
    return [(math.cos(2 * math.pi * k * q / p), math.sin(2 * math.pi * k * q / p)) for k in range(p)]


def comb_corners(n):
    teeth = (n - 2) // 4
    w = 2.0 / teeth
    corners = [(1, 1), (1, 0.8)]
    for t in reversed(range(teeth)):
        x = -1 + t * w
        corners += [(x + w / 2, 0.8), (x + w / 2, -1), (x, -1), (x, 1 if t == 0 else 0.8)]
    # corners the teeth leave over lie along the spine
    extra = n - len(corners)
    corners += [(-1 + 2.0 * (k + 1) / (extra + 1), 1) for k in range(extra)]
    return corners


def sets(kind, count, out, wide=False):
    corners = {"star199": lambda: star_polygon(199, 6), "star333": lambda: star_polygon(333, 4),
               "concave5": lambda: [(-1, -1), (1, -1), (1, 1), (0, 0), (-1, 1)],
               "comb257": lambda: comb_corners(257)}[kind]()

    def coordinate(v):
        text = "%.6f" % v
        return "1e-30" if wide and float(text) == 0 else text

    face_sets(", ".join("%s %s 0" % (coordinate(x), coordinate(y)) for x, y in corners), len(corners), count, out)


def face_sets(points, corners, count, out):
    """Writes `count` face sets of one face of all `corners` points, sharing them."""
    points = points.encode()
    index = " ".join(str(i) for i in range(corners)).encode()
    with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9) as f:
        f.write(b"#VRML V2.0 utf8\nViewpoint { position 0 0 3 }\n")
        for k in range(count):
            coord = b"DEF C Coordinate { point [ %s ] }" % points if k == 0 else b"USE C"
            f.write(b"Shape { appearance Appearance { material Material { } }\n"
                    b" geometry IndexedFaceSet { convex FALSE solid FALSE coord %s\n"
                    b"  coordIndex [ %s -1 ] } }\n" % (coord, index))


def tangled_corners(a, b, corners):
    points = [(float(i), float(i % 2)) for i in range(a + 1)]
    points += [(a + 0.5 if j % 2 == 0 else -0.5, 0.1 + 0.8 * j / b) for j in range(b + 1)]
    arc = max(corners - len(points), 2)
    points += [(-1 - 0.5 * math.sin(math.pi * k / (arc - 1)), 0.9 - 1.4 * k / (arc - 1)) for k in range(arc)]
    scale = 2.0 / (a + 2)
    return [((x + 1.5) * scale - 1, (y - 0.5) * scale) for x, y in points]


def tangled(sets, corners, a, b, out):
    face = tangled_corners(a, b, corners)
    face_sets(", ".join("%.6f %.6f 0" % c for c in face), len(face), sets, out)


if __name__ == "__main__":
    kind, n = sys.argv[1], int(sys.argv[2]) if sys.argv[1] != "sets" else 0
    if kind == "sets":
        sets(sys.argv[2], int(sys.argv[3]), sys.stdout.buffer, len(sys.argv) > 4 and sys.argv[4] == "wide")
    elif kind == "lapped":
        lapped(n, sys.stdout.buffer)
    elif kind == "tangled":
        ab = [int(v) for v in sys.argv[4:6]] or [18, 55]
        tangled(n, int(sys.argv[3]), ab[0], ab[1], sys.stdout.buffer)
    elif kind == "shared":
        shared(n, sys.argv[3], len(sys.argv) > 4 and sys.argv[4] == "small", sys.stdout.buffer)
    else:
        sys.stdout.write({"crossing": crossing, "comb": comb, "plate": plate, "coast": coast, "cluster": cluster,
                          "cluster-cap": cluster_cap, "zigzag": zigzag, "star": star}[kind](n))
