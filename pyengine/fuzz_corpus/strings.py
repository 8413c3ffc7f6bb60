s = ''
for c in 'héllo wörld':
    s += c * 2
xs = [1, [2, 3], 'a', None, True]
xs[1] = len(s)
ok = not xs or min(3, 1.5) < max([1, 2]) <= 2 and int(' 42 ') == float('42')
while ok:
    ok = False
    break
r = round(2.675, 2) + abs(-3) - sum([1, 2.5])
