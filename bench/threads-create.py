# threads-create.py - creates and joins 1,000 threads, one at a time.
import threading

total = 0
for i in range(1000):
    t = threading.Thread(target=lambda: None)
    t.start()
    t.join()
print(total)
