# loop.py - a counting loop: the same program as loop.rux.
def run():
    s = 0
    l = []
    for i in range(1000000):
        s = (s + i * 3) % 1000003
        if i % 1000 == 0:
            l.append(s)
    return s, len(l)

print(*run())
