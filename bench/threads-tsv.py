# threads-tsv.py - four producers put 25,000 items each into one queue
# that one consumer gets them from.
import queue
import threading

items = queue.Queue()
count = 0

def consume():
    global count
    while count < 100000:
        items.get()
        count += 1

def produce():
    for i in range(25000):
        items.put(1)

consumer = threading.Thread(target=consume)
consumer.start()
producers = [threading.Thread(target=produce) for p in range(4)]
for p in producers:
    p.start()
for p in producers:
    p.join()
consumer.join()
print(count)
