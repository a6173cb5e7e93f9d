# foreach.py - loops over lists: the same program as foreach.rux.
def run():
    l = []
    for i in range(200000):
        l.append(i)
    s = 0
    for n in range(10):
        for x in l:
            s = (s + x) % 1000003
        for a, b in zip(l[0::2], l[1::2]):
            s = (s + a - b) % 1000003
        for x, y in zip(l, l):
            s = (s + x * y) % 1000003
        m = [x & 7 for x in l]
    return s, len(m)

print(*run())
