#!/usr/bin/env python3
"""Works out the display-list pair of cad_points.dat by hand, independently
of the C++ chain: an ideal head (no small parameters, no mirror offsets) at
(50, 30, 150) with axes parallel to the tool's, mirror spacing 0.73 in,
identity linearity tables, the KPX1 built-in galvo dynamics, Adap 0 and
ConnectText 1. Writes Projectiondata.dat and Projectiondata.txt here.

For the ideal head the closed-form start angles are the exact aim, so every
CAD point and fill point is aimed at its start angles.
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECTOR = (50.0, 30.0, 150.0)
S = 0.73
TAU = {0: 7.6e-05, 1: 7.6e-05, 2: 7.6e-05}          # projection, text, laser off
VMAX = {0: 65.0, 1: 65.0, 2: 65.0}
AMAX = {0: 60000.0, 1: 300000.0, 2: 60000.0}
BUDGET = 20000

# Identity linearity table: -15.0 ... 15.0 in steps of 0.1, the rest zero.
TABLE = [((i - 150) / 10.0, (i - 150) / 10.0) for i in range(301)] + [(0.0, 0.0)] * 100


def nominal_of(actual):
    largest, smallest = -360.0, 360.0
    for i, (nom, act) in enumerate(TABLE):
        largest, smallest = max(largest, act), min(smallest, act)
        if act == actual:
            return nom
        if i + 1 < len(TABLE):
            nom1, act1 = TABLE[i + 1]
            if act < actual < act1 or act1 < actual < act:
                return nom + (actual - act) * (nom1 - nom) / (act1 - act)
    return largest if actual >= largest else smallest


def step_of(nominal):
    return int((nominal + 15) * 2184.5 + 0.5)


def steps(xa, ya):
    lim = 0.5235987755982988
    xa, ya = max(-lim, min(lim, xa)), max(-lim, min(lim, ya))
    mx = -(xa / 2.0 * 57.29577951308232)
    my = ya / 2.0 * 57.29577951308232
    return step_of(nominal_of(mx)), step_of(nominal_of(my))


def aim(u, v, w):
    if u == 0 and v == 0 and w == 0:
        return 0.0, 0.0
    y = -math.atan(v / w)
    x = math.atan(math.cos(y) * u / (math.cos(y) * S - w))
    return x, y


def read_points():
    pts = []
    with open(os.path.join(HERE, "cad_points.dat")) as f:
        for line in f:
            fld = line.rstrip("\n").split(",")
            pts.append(dict(id=int(fld[0]), x=float(fld[1]), y=float(fld[2]), z=float(fld[3]),
                            mark=fld[7][0], kind=fld[8][0]))
    return pts


def order(cad):
    proj = [dict(p) for p in cad if p["kind"] == "p"]
    out = list(proj)
    if proj and (proj[-1]["x"], proj[-1]["y"], proj[-1]["z"]) != (proj[0]["x"], proj[0]["y"], proj[0]["z"]):
        out.append(dict(proj[0], mark="#"))
    if len(cad) > len(proj):
        if proj:
            out.append(dict(proj[0], mark="#", kind="t"))
        out += [dict(p) for p in cad if p["kind"] == "t"]
        out.append(dict(proj[0], mark="#", kind="t"))
    return out


def fill_points(a, b, mode):
    tau, vmax, amax = TAU[mode], VMAX[mode], AMAX[mode]
    dx, dy = (b["X"] - a["X"]) / 2, (b["Y"] - a["Y"]) / 2
    d = dy if abs(dy) >= abs(dx) else dx
    ad = abs(d)
    if ad > vmax * vmax / amax:
        t_acc = vmax / amax
        d_acc = vmax * vmax / (2 * amax)
        d_cru = ad - vmax * vmax / amax
        t_cru = d_cru / vmax
        total = t_cru + 2 * t_acc
    else:
        vp = math.sqrt(ad * amax)
        d_acc = vp * vp / (2 * amax)
        d_cru = t_cru = 0.0
        t_acc = vp / amax
        total = 2 * t_acc
    if total <= tau:
        return []
    f_acc, f_cru = abs(d_acc / d), abs(d_cru / d)
    q0 = [a["u"], a["v"], a["w"]]
    dq = [b["u"] - a["u"], b["v"] - a["v"], b["w"] - a["w"]]
    acc = [2 * dq[i] * f_acc / (t_acc * t_acc) for i in range(3)]
    vel = [acc[i] * t_acc for i in range(3)]
    nodes = []
    t = tau
    while t <= t_acc:
        nodes.append([q0[i] + 0.5 * acc[i] * t * t for i in range(3)])
        t += tau
    while t <= t_acc + t_cru:
        nodes.append([q0[i] + dq[i] * f_acc + (t - t_acc) * vel[i] for i in range(3)])
        t += tau
    while t < total:
        s = t - (t_acc + t_cru)
        nodes.append([q0[i] + dq[i] * f_acc + dq[i] * f_cru + s * vel[i] - 0.5 * acc[i] * s * s
                      for i in range(3)])
        t += tau
    return [steps(*aim(*n)) for n in nodes]


def main():
    pts = order(read_points())
    for p in pts:
        p["u"], p["v"], p["w"] = p["x"] - PROJECTOR[0], p["y"] - PROJECTOR[1], p["z"] - PROJECTOR[2]
        p["X"], p["Y"] = aim(p["u"], p["v"], p["w"])
        p["steps"] = steps(p["X"], p["Y"])
    last_mark = "?"
    for a, b in zip(pts, pts[1:]):
        lit_mode = 1 if a["kind"] == "t" else 0
        if a["mark"] == "#":
            last_mark, mode = "#", 2
        elif a["mark"] == "*":
            last_mark, mode = "*", lit_mode
        else:
            mode = 2 if last_mark == "#" else lit_mode
        a["fill"] = fill_points(a, b, mode)
    pts[-1]["fill"] = []

    count = {"p": 0, "t": 0}
    for p in pts:
        count[p["kind"]] += 1 + len(p["fill"])
    lit = False
    for p in pts:
        if p["mark"] == "*":
            if not lit:
                count[p["kind"]] += 2
            lit = True
        elif p["mark"] == "#":
            if lit:
                count[p["kind"]] += 2
            lit = False
    assert count["p"] + count["t"] <= BUDGET

    lines = {"p": [], "t": []}
    lit = False
    for p in pts:
        out = lines[p["kind"]]
        x, y = p["steps"]
        prev = lit
        if p["mark"] == "*":
            lit = True
            out += [(x, y, 0, 63), (x, y, 0, 1), (x, y, 1, 1), (x, y, 1, 63)]
        elif p["mark"] == "#":
            lit = False
            if prev:
                out.append((x, y, 1, 63))
            out.append((x, y, 0, 63))
        else:
            out.append((x, y, 1 if lit else 0, 75))
        out += [(fx, fy, 1 if lit else 0, 1) for fx, fy in p["fill"]]

    for kind, name in (("p", "Projectiondata.dat"), ("t", "Projectiondata.txt")):
        with open(os.path.join(HERE, name), "w") as f:
            f.write("%i\n" % count[kind])
            for x, y, laser, dwell in lines[kind]:
                f.write("%d,%d,%d,%4d\n" % (x, y, laser, dwell))


if __name__ == "__main__":
    main()
