# threads-sync.py - 20,000 synchronous round trips to one thread, over a
# request queue and a reply queue.
import queue
import threading

requests, replies = queue.Queue(), queue.Queue()

def serve():
    n = 0
    while True:
        if requests.get() is None:
            break
        n += 1
        replies.put(n)

t = threading.Thread(target=serve)
t.start()
last = 0
for i in range(20000):
    requests.put(1)
    last = replies.get()
requests.put(None)
t.join()
print(last)
