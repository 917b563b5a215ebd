#!/usr/bin/env python3
"""Prints the polynomial tables of the vector kernels (simd/VectorMath.h) and of the
engine benchmark's rational tanh (bench/engine/ReferenceLoops.cpp).

Chebyshev fits with mpmath at 40 digits, or weighted and rational fits brought to
equal ripple by Lawson's iteration where noted, highest power first, as the kernels
evaluate them with Horner's rule; the tables are the fits rounded to single precision.
Run by hand (python3-mpmath); the output is pasted into the sources.
"""
import struct

import mpmath as mp

mp.mp.dps = 40


def f32(v):
    return struct.unpack('f', struct.pack('f', float(v)))[0]


def fit(name, function, interval, degree):
    coefficients, error = mp.chebyfit(function, interval, degree + 1, error=True)
    print(f'{name}: degree {degree}, error {mp.nstr(error, 3)}')
    print('    ' + ', '.join(repr(f32(c)) + 'f' for c in coefficients))


def fit_rational(name, function, interval, degrees, nodes=400, rounds=40):
    """A relative-error fit P/Q with Q(0) = 1, highest power first: linearised least
    squares on Chebyshev nodes, reweighted towards equal ripple (Lawson's iteration)."""
    (low, high), (p_degree, q_degree) = interval, degrees
    zs = [low + (high - low) * (1 - mp.cos(mp.pi * (i + mp.mpf(0.5)) / nodes)) / 2 for i in range(nodes)]
    fs = [function(z) for z in zs]
    weights, q_previous, best = [mp.mpf(1)] * nodes, [mp.mpf(1)] * nodes, None
    for _ in range(rounds):
        rows, rhs = [], []
        for z, f, w, q in zip(zs, fs, weights, q_previous):
            s = mp.sqrt(w) / (f * q)
            rows.append([s * z ** k for k in range(p_degree + 1)] + [-s * f * z ** k for k in range(1, q_degree + 1)])
            rhs.append(s * f)
        x = mp.qr_solve(mp.matrix(rows), mp.matrix(rhs))[0]
        p = [x[k] for k in range(p_degree + 1)]
        q = [mp.mpf(1)] + [x[p_degree + k] for k in range(1, q_degree + 1)]
        q_previous = [mp.polyval(q[::-1], z) for z in zs]
        errors = [abs(mp.polyval(p[::-1], z) / qz / f - 1) for z, f, qz in zip(zs, fs, q_previous)]
        worst = max(errors)
        if best is None or worst < best[0]:
            best = (worst, p, q)
        weights = [w * mp.sqrt(e / worst) for w, e in zip(weights, errors)]
        weights = [w * nodes / sum(weights) for w in weights]
    worst, p, q = best
    print(f'{name}: degrees {p_degree}/{q_degree}, error {mp.nstr(worst, 3)}')
    for part, c in (('P', p), ('Q', q)):
        print(f'    {part}: ' + ', '.join(repr(f32(v)) + 'f' for v in reversed(c)))


def weighted_fit(function, weight, interval, degree, nodes=120, rounds=30):
    """The polynomial in x of the given degree minimising max |weight·(p − function)|, lowest
    power first, and that maximum: least squares on Chebyshev nodes, reweighted towards
    equal ripple (Lawson's iteration)."""
    low, high = interval
    xs = [low + (high - low) * (1 - mp.cos(mp.pi * (i + mp.mpf(0.5)) / nodes)) / 2 for i in range(nodes)]
    fs, ws = [function(x) for x in xs], [weight(x) for x in xs]
    lawson, best = [mp.mpf(1)] * nodes, None
    for _ in range(rounds):
        rows = [[mp.sqrt(l) * w * x ** k for k in range(degree + 1)] for x, w, l in zip(xs, ws, lawson)]
        x = mp.qr_solve(mp.matrix(rows), mp.matrix([mp.sqrt(l) * w * f for f, w, l in zip(fs, ws, lawson)]))[0]
        c = [x[k] for k in range(degree + 1)]
        errors = [abs(w * (mp.polyval(c[::-1], x) - f)) for x, w, f in zip(xs, ws, fs)]
        worst = max(errors)
        if best is None or worst < best[0]:
            best = (worst, c)
        lawson = [l * e / worst for l, e in zip(lawson, errors)]
        lawson = [l * nodes / sum(lawson) for l in lawson]
    return best


def fit_weighted(name, function, weight, interval, degree, nodes=120, rounds=30, constant=None):
    """A float polynomial in x minimising max |weight·(p − function)|. A given constant term
    is kept as it is and the other coefficients fitted around it."""
    if constant is not None:
        # Chebyshev nodes never fall on 0, where the quotient has no limit.
        fit_weighted(name, lambda x: (function(x) - constant) / x, lambda x: weight(x) * x, interval, degree - 1,
                     nodes, rounds)
        print(f'    then {repr(f32(constant))}f')
        return
    worst, c = weighted_fit(function, weight, interval, degree, nodes, rounds)
    print(f'{name}: degree {degree}, weighted error {mp.nstr(worst, 3)}')
    print('    ' + ', '.join(repr(f32(v)) + 'f' for v in reversed(c)))


def fit_erf_pieces(name, degree):
    """erf on [0, 4) in eight pieces of width ½: about the middle c of each piece but the
    first, erf(c + d) = head + d·Q(d) with head = erf(c) rounded to float; the first, about
    0, erf(t) = t + t·Q(t). Q of the given degree, its error weighted by d/erf in units of
    the unit roundoff. Printed as one row per power of d, the heads and the middles, eight
    entries each."""
    unit = mp.mpf(2) ** -24
    slack = mp.mpf('1e-6')  # the piece of a border point may be either neighbour
    columns, middles = [], []
    for k in range(8):
        low, high = k * mp.mpf(0.5), (k + 1) * mp.mpf(0.5)
        if k == 0:
            middle, head = mp.mpf(0), mp.mpf(0)
            q = ratio(lambda d: (mp.erf(d) - d) / d, 2 / mp.sqrt(mp.pi) - 1)
            weight = ratio(lambda d: d / mp.erf(d) / unit, mp.sqrt(mp.pi) / 2 / unit)
            interval = [0, high + slack]
        else:
            middle = low + mp.mpf(0.25)
            head = mp.mpf(f32(mp.erf(middle)))
            # head is within half an ulp of erf(middle), so Q has no limit at 0: d·Q has.
            q = ratio(lambda d, m=middle, h=head: (mp.erf(m + d) - h) / d, 2 / mp.sqrt(mp.pi) * mp.exp(-middle ** 2))
            weight = ratio(lambda d, m=middle: d / mp.erf(m + d) / unit, mp.mpf(0))
            interval = [low - middle - slack, high - middle + slack]
        worst, c = weighted_fit(q, weight, interval, degree)
        print(f'{name} piece {k}: degree {degree}, weighted error {mp.nstr(worst, 3)}')
        columns.append([f32(v) for v in reversed(c)] + [f32(head)])
        middles.append(f32(middle))

    def row(values):
        return '{ ' + ', '.join(repr(v) + 'f' for v in values) + ' }'

    for power in range(degree + 1):
        print('    ' + row(column[power] for column in columns) + ',')
    print('    heads ' + row(column[degree + 1] for column in columns))
    print('    middles ' + row(middles))


def fit_shared(name, functions, interval, degrees, nodes=200, rounds=40):
    """1 − u·Pᵢ(u)/Q(u) for each function, one denominator Q with Q(0) = 1, on [0, high]:
    linearised least squares (normal equations at 40 digits) on Chebyshev nodes in
    u/high, reweighted towards equal absolute ripple (Lawson's iteration)."""
    (low, high), (p_degree, q_degree) = interval, degrees
    assert low == 0
    zs = [(1 - mp.cos(mp.pi * (i + mp.mpf(0.5)) / nodes)) / 2 for i in range(nodes)]
    fs = [[f(high * z) for z in zs] for f in functions]
    m, ps = len(functions), p_degree + 1
    columns = m * ps + q_degree
    weights, q_previous, best = [[mp.mpf(1)] * nodes for _ in functions], [mp.mpf(1)] * nodes, None
    for _ in range(rounds):
        normal, rhs = mp.zeros(columns, columns), mp.zeros(columns, 1)
        for j in range(m):
            for z, f, w, q in zip(zs, fs[j], weights[j], q_previous):
                s = mp.sqrt(w) / q
                row = [mp.mpf(0)] * columns
                for k in range(ps):
                    row[j * ps + k] = s * z ** (k + 1)
                for k in range(1, q_degree + 1):
                    row[m * ps + k - 1] = s * (f - 1) * z ** k
                for a in range(columns):
                    rhs[a] -= row[a] * s * (f - 1)
                    for c in range(columns):
                        normal[a, c] += row[a] * row[c]
        x = mp.lu_solve(normal, rhs)
        p = [[x[j * ps + k] for k in range(ps)] for j in range(m)]
        q = [mp.mpf(1)] + [x[m * ps + k] for k in range(q_degree)]
        q_previous = [mp.polyval(q[::-1], z) for z in zs]
        errors = [[abs(1 - z * mp.polyval(p[j][::-1], z) / qz - f) for z, f, qz in zip(zs, fs[j], q_previous)]
                  for j in range(m)]
        worst = max(max(e) for e in errors)
        if best is None or worst < best[0]:
            best = (worst, p, q)
        weights = [[w * mp.sqrt(e / worst) for w, e in zip(ws, es)] for ws, es in zip(weights, errors)]
        total = sum(sum(ws) for ws in weights)
        weights = [[w * m * nodes / total for w in ws] for ws in weights]
    worst, p, q = best
    print(f'{name}: degrees {p_degree}/{q_degree}, error {mp.nstr(worst, 3)}')
    for j in range(m):
        print(f'    P{j}: ' + ', '.join(repr(f32(c / high ** (k + 1))) + 'f' for k, c in reversed(list(enumerate(p[j])))))
    print('    Q: ' + ', '.join(repr(f32(c / high ** k)) + 'f' for k, c in reversed(list(enumerate(q)))))


def ratio(f, at_zero):
    return lambda z: at_zero if z == 0 else f(z)


half_pi = mp.mpf(f32(mp.pi / 2))

fit_erf_pieces('erfPieces', 6)
# (atan(r)/(r·halfPi) − 1/halfPi)/r² in z = r² on [0, 1], beside the constant part.
fit('arctanPoly', ratio(lambda z: (mp.atan(mp.sqrt(z)) / mp.sqrt(z) - 1) / (z * half_pi), -1 / (3 * half_pi)), [0, 1],
    8)
print('inverseHalfPi:', repr(f32(1 / half_pi)) + 'f')
print('baseScale:', repr(f32(mp.pi / 2 / half_pi - 1)) + 'f')
# (e^r − 1 − r)/r² on ±ln(2)/2; its series near 0, where the quotient would cancel away.
fit('expm1Poly', lambda r: (mp.expm1(r) - r) / r ** 2 if abs(r) > 1e-10 else (3 + r) / 6,
    [-mp.log(2) / 2 * mp.mpf('1.0001'), mp.log(2) / 2 * mp.mpf('1.0001')], 5)
fit('arcsinePoly', ratio(lambda z: (mp.asin(mp.sqrt(z)) / mp.sqrt(z) - 1) / z, mp.mpf(1) / 6),
    [0, mp.mpf(1) / 4], 5)
# sin r = r + r³·P(r²): P's constant term −1/6 rounded to float would cost 2e-8 at π/2,
# enough to miss sin(halfPi) = 1; the other terms are fitted around the rounded one,
# weighted by r³/sin r, the part that the error of P is of the result.
sine_limit = (mp.pi / 2) ** 2 * mp.mpf('1.0001')
fit_weighted('sinePoly', ratio(lambda z: (mp.sin(mp.sqrt(z)) / mp.sqrt(z) - 1) / z, mp.mpf(-1) / 6),
             lambda z: z * mp.sqrt(z) / mp.sin(mp.sqrt(z)) if z != 0 else mp.mpf(0), [0, sine_limit], 4,
             constant=mp.mpf(f32(mp.mpf(-1) / 6)))

cosine_fit = mp.chebyfit(ratio(lambda z: (mp.cos(mp.sqrt(z)) - 1) / z, mp.mpf(-1) / 2), [0, sine_limit], 5, error=True)
print(f'cosinePoly: degree 4, error {mp.nstr(cosine_fit[1] * sine_limit, 3)} of cos r')
print('    ' + ', '.join(repr(f32(c)) + 'f' for c in cosine_fit[0]))


def fresnel_auxiliary(u):
    """Cephes' auxiliary functions f and g·t of the Fresnel integrals at u = 1/t², t = πx²,
    from the integrals themselves: with θ = t/2, πx(C − ½) = f sin θ − g cos θ and
    πx(½ − S) = f cos θ + g sin θ."""
    t = 1 / mp.sqrt(u)
    x = mp.sqrt(t / mp.pi)
    p, q = mp.pi * x * (mp.fresnelc(x) - mp.mpf(1) / 2), mp.pi * x * (mp.mpf(1) / 2 - mp.fresnels(x))
    return p * mp.sin(t / 2) + q * mp.cos(t / 2), (q * mp.sin(t / 2) - p * mp.cos(t / 2)) * t


# Down to x² = 2.5625, where fresnl_integral's power series ends.
fit_shared('auxiliaryF, auxiliaryG, auxiliaryQ',
           [lambda u: fresnel_auxiliary(u)[0], lambda u: fresnel_auxiliary(u)[1]],
           [0, 1 / (mp.pi * mp.mpf(2.5625)) ** 2 * mp.mpf('1.0001')], (4, 3))

# The benchmark's floor row (bench/engine/ReferenceLoops.cpp): tanh t/t up to 9.
fit_rational('rationalTanh', ratio(lambda z: mp.tanh(mp.sqrt(z)) / mp.sqrt(z), 1), [0, 81], (6, 3))
