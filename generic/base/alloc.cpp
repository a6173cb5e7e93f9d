// alloc.cpp - the block allocator behind Rux_Alloc, Rux_Realloc and Rux_Free,
// and the free lists of value cells.
//
// Every thread keeps its own free lists of blocks in ten power-of-two size
// classes and its own list of value cells, so the usual allocation and free
// take no lock.  A thread that gathers too many free blocks of a class hands a
// batch to the shared cache; a thread that runs dry takes a batch back from
// it.  Requests above the largest class go straight to the system allocator.
// A thread reaches its cache through a thread_local copy of what the cache
// key holds, so the common path makes no key lookup either.
//
// The sanitizer build gives every block and cell straight to the system
// allocator and back, so that a use after free, a double free or a leaked
// value is seen where it happens instead of hiding in a free list.
#include "base/baseInt.h"

#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdint>

namespace {

constexpr int NBUCKETS = 10;
constexpr unsigned char SYSTEM_BUCKET = 10; // class byte of a block from malloc
constexpr size_t MAXALLOC = 16384;          // block size of the largest class
constexpr unsigned char MAGIC = 0xEF;
#ifndef RUX_SANITIZE
constexpr int NOBJALLOC = 800;              // cells moved or made at a time
constexpr int NOBJHIGH = RUX_CELLS_HIGH;    // free cells a thread may keep
#endif

struct BlockHeader {
    unsigned char magic1;
    unsigned char sourceBucket;
    unsigned char unused;
    unsigned char magic2;
    uint64_t reqSize;
};
static_assert(sizeof(BlockHeader) == 16, "the header is part of the size classes");

// Sizes are 32-bit counts: a request whose header would carry it past the
// limit is refused, never wrapped into a small block.
constexpr unsigned int MAXREQUEST = UINT_MAX - sizeof(BlockHeader);
static_assert(RUX_STRING_SIZE(RUX_STRING_MAXHELD) <= MAXREQUEST &&
                  RUX_STRING_SIZE(RUX_STRING_MAXHELD + 1) > MAXREQUEST,
              "RUX_STRING_MAXHELD is the largest string record granted");

// A free block is chained through its first word, over the magic bytes: a
// block freed twice then fails the magic check instead of joining a list
// twice.  memcpy keeps the type-punning well defined and compiles to a move.
BlockHeader *NextBlock(const BlockHeader *blockPtr) {
    BlockHeader *nextPtr;
    memcpy(&nextPtr, blockPtr, sizeof(nextPtr));
    return nextPtr;
}

void SetNextBlock(BlockHeader *blockPtr, BlockHeader *nextPtr) {
    memcpy(static_cast<void *>(blockPtr), &nextPtr, sizeof(BlockHeader *));
}

// Free cells are chained through their internal representation, which a
// freed value no longer needs.
Rux_Obj *NextObj(const Rux_Obj *objPtr) {
    return static_cast<Rux_Obj *>(objPtr->internalRep.otherValuePtr);
}

struct AllocBucket {
    BlockHeader *firstPtr;
    long numFree;
    long numRemoves;
    long numInserts;
    long numWaits;
    long numLocks;
    long totalAssigned;
    // A power-of-two size lets a class be found with a shift.
    long unusedPadding;
};
static_assert(sizeof(AllocBucket) == 64);

} // namespace

// Its head (the links, the owner and the free cells) is shared with the
// engine, which recycles callback records through an interpreter's cache.
struct ThreadAllocCache : RuxAllocCacheHead {
    int totalAssigned;
    AllocBucket buckets[NBUCKETS];
};

thread_local constinit RuxAllocCacheHead *ruxThreadCache = nullptr;

namespace {

struct BucketInfo {
    size_t blockSize;
    long maxBlocks;
    long numMove;
    Rux_Mutex *lockPtr;
};

BucketInfo bucketInfo[NBUCKETS];

ThreadAllocCache sharedCache;
ThreadAllocCache *const sharedPtr = &sharedCache;
ThreadAllocCache *firstCachePtr = &sharedCache;

// Set last during first-time set-up, so a thread that sees it also sees the
// other locks and the class table.
std::atomic<Rux_Mutex *> listLockPtr{nullptr};
Rux_Mutex *objLockPtr;

// An allocator mutex's handle word points straight at its OS mutex; locking
// it must never take the lazy-creation path of Rux_MutexLock.
class AllocLock {
public:
    explicit AllocLock(Rux_Mutex *mutexPtr)
        : osMutex_(reinterpret_cast<pthread_mutex_t *>(*mutexPtr)) {
        pthread_mutex_lock(osMutex_);
    }
    ~AllocLock() { pthread_mutex_unlock(osMutex_); }
    AllocLock(const AllocLock &) = delete;
    AllocLock &operator=(const AllocLock &) = delete;

private:
    pthread_mutex_t *osMutex_;
};

// The shared counts are read without the class lock as a hint, so they are
// touched atomically; the decision is always made again under the lock.
long SharedFree(int bucket) {
    return std::atomic_ref<long>(sharedPtr->buckets[bucket].numFree)
        .load(std::memory_order_relaxed);
}

void SetSharedFree(int bucket, long numFree) {
    std::atomic_ref<long>(sharedPtr->buckets[bucket].numFree)
        .store(numFree, std::memory_order_relaxed);
}

// The cache's own total counts request sizes of live system blocks; it is a
// statistic, so it wraps rather than overflow.
void AddSystemAssigned(ThreadAllocCache *cachePtr, uint64_t add, uint64_t sub) {
    cachePtr->totalAssigned = static_cast<int>(
        static_cast<unsigned>(cachePtr->totalAssigned) + static_cast<unsigned>(add) -
        static_cast<unsigned>(sub));
}

bool InitAllocator() {
    AllocLock guard(Rux_GetAllocMutex());
    if (listLockPtr.load(std::memory_order_relaxed) != nullptr) {
        return true;
    }
    Rux_Mutex *locks[NBUCKETS + 2];
    for (Rux_Mutex *&lock : locks) {
        lock = RuxpNewAllocMutex();
        if (lock == nullptr) {
            for (Rux_Mutex *made : locks) {
                if (made == nullptr) {
                    break;
                }
                RuxpFreeAllocMutex(made);
            }
            return false;
        }
    }
    for (int i = 0; i < NBUCKETS; i++) {
        bucketInfo[i].blockSize = size_t{32} << i;
        bucketInfo[i].maxBlocks = 1L << (9 - i);
        bucketInfo[i].numMove = i < NBUCKETS - 1 ? 1L << (8 - i) : 1;
        bucketInfo[i].lockPtr = locks[i];
    }
    objLockPtr = locks[NBUCKETS];
    listLockPtr.store(locks[NBUCKETS + 1], std::memory_order_release);
    return true;
}

// Finalisation deletes the cache key; every thread's copy of what the key
// held is then stale, and its next allocation goes through the key again.
std::atomic<unsigned> keyEpoch{1};
thread_local constinit unsigned threadKeyEpoch __attribute__((tls_model("initial-exec"))) = 0;

// The calling thread's cache, made on its first use; null only when a panic
// hook returned.
ThreadAllocCache *GetCache() {
    unsigned epoch = keyEpoch.load(std::memory_order_acquire);
    if (listLockPtr.load(std::memory_order_acquire) == nullptr && !InitAllocator()) {
        return nullptr;
    }
    auto *cachePtr = static_cast<ThreadAllocCache *>(RuxpGetAllocCache());
    if (cachePtr != nullptr) {
        ruxThreadCache = cachePtr;
        threadKeyEpoch = epoch;
        return cachePtr;
    }
    cachePtr = static_cast<ThreadAllocCache *>(calloc(1, sizeof(ThreadAllocCache)));
    if (cachePtr == nullptr) {
        Rux_Panic("alloc: could not allocate new cache");
        return nullptr;
    }
    // The owner is set before the cache is listed: Rux_GetMemoryInfo may read
    // it from another thread as soon as it is.
    cachePtr->owner = Rux_GetCurrentThread();
    {
        AllocLock guard(listLockPtr.load(std::memory_order_relaxed));
        cachePtr->nextPtr = firstCachePtr;
        firstCachePtr = cachePtr;
    }
    RuxpSetAllocCache(cachePtr);
    ruxThreadCache = cachePtr;
    threadKeyEpoch = epoch;
    return cachePtr;
}

inline ThreadAllocCache *CurrentCache() {
    RuxAllocCacheHead *headPtr = ruxThreadCache;
    if (headPtr != nullptr && threadKeyEpoch == keyEpoch.load(std::memory_order_relaxed)) {
        return static_cast<ThreadAllocCache *>(headPtr);
    }
    return GetCache();
}

// Sizes run from 16 (an empty request) to MAXALLOC.
inline int BucketFor(size_t size) {
    return size <= 32 ? 0 : static_cast<int>(std::bit_width(size - 1)) - 5;
}

char *Block2Ptr(BlockHeader *blockPtr, unsigned char bucket, unsigned int reqSize) {
    blockPtr->magic1 = MAGIC;
    blockPtr->sourceBucket = bucket;
    blockPtr->unused = 0;
    blockPtr->magic2 = MAGIC;
    blockPtr->reqSize = reqSize;
    return reinterpret_cast<char *>(blockPtr) + sizeof(BlockHeader);
}

// The header of a block handed out; null (after the panic, if a hook
// returns) when it is not one of ours.  A class byte out of range is treated
// like a broken magic byte: it would index past the class tables.
BlockHeader *Ptr2Block(char *ptr) {
    auto *blockPtr = reinterpret_cast<BlockHeader *>(ptr - sizeof(BlockHeader));
    if (blockPtr->magic1 != MAGIC || blockPtr->magic2 != MAGIC ||
        blockPtr->sourceBucket > SYSTEM_BUCKET) {
        Rux_Panic("alloc: invalid block: %p: %x %x", static_cast<void *>(blockPtr),
                  blockPtr->magic1, blockPtr->magic2);
        return nullptr;
    }
    return blockPtr;
}

// Locks the shared list of a class on behalf of a cache; both caches count it.
void LockBucket(ThreadAllocCache *cachePtr, int bucket) {
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t *>(*bucketInfo[bucket].lockPtr));
    cachePtr->buckets[bucket].numLocks++;
    sharedPtr->buckets[bucket].numLocks++;
}

void UnlockBucket(ThreadAllocCache *, int bucket) {
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(*bucketInfo[bucket].lockPtr));
}

class BucketLock {
public:
    BucketLock(ThreadAllocCache *cachePtr, int bucket) : cachePtr_(cachePtr), bucket_(bucket) {
        LockBucket(cachePtr, bucket);
    }
    ~BucketLock() { UnlockBucket(cachePtr_, bucket_); }
    BucketLock(const BucketLock &) = delete;
    BucketLock &operator=(const BucketLock &) = delete;

private:
    ThreadAllocCache *cachePtr_;
    int bucket_;
};

// Refills an empty class: from the shared cache, else by cutting up a larger
// free block of the same cache, else from a fresh chunk.
bool GetBlocks(ThreadAllocCache *cachePtr, int bucket) {
    AllocBucket &ours = cachePtr->buckets[bucket];
    if (cachePtr != sharedPtr && SharedFree(bucket) > 0) {
        BucketLock guard(cachePtr, bucket);
        AllocBucket &shared = sharedPtr->buckets[bucket];
        long n = bucketInfo[bucket].numMove;
        long available = shared.numFree;
        if (n >= available) {
            ours.firstPtr = shared.firstPtr;
            ours.numFree = available;
            shared.firstPtr = nullptr;
            SetSharedFree(bucket, 0);
        } else {
            BlockHeader *lastPtr = shared.firstPtr;
            for (long k = 1; k < n; k++) {
                lastPtr = NextBlock(lastPtr);
            }
            ours.firstPtr = shared.firstPtr;
            ours.numFree = n;
            shared.firstPtr = NextBlock(lastPtr);
            SetNextBlock(lastPtr, nullptr);
            SetSharedFree(bucket, available - n);
        }
    }
    if (ours.numFree > 0) {
        return true;
    }

    BlockHeader *blockPtr = nullptr;
    size_t size = 0;
    for (int larger = NBUCKETS - 1; larger > bucket; larger--) {
        AllocBucket &from = cachePtr->buckets[larger];
        if (from.numFree > 0) {
            blockPtr = from.firstPtr;
            from.firstPtr = NextBlock(blockPtr);
            from.numFree--;
            size = bucketInfo[larger].blockSize;
            break;
        }
    }
    if (blockPtr == nullptr) {
        size = MAXALLOC;
        blockPtr = static_cast<BlockHeader *>(malloc(size));
        if (blockPtr == nullptr) {
            return false;
        }
    }

    size_t blockSize = bucketInfo[bucket].blockSize;
    long n = static_cast<long>(size / blockSize);
    char *base = reinterpret_cast<char *>(blockPtr);
    for (long k = 0; k < n; k++) {
        auto *thisPtr = reinterpret_cast<BlockHeader *>(base + k * blockSize);
        SetNextBlock(thisPtr, k + 1 < n
                                  ? reinterpret_cast<BlockHeader *>(base + (k + 1) * blockSize)
                                  : nullptr);
    }
    ours.firstPtr = blockPtr;
    ours.numFree = n;
    return true;
}

// Moves the first n free blocks of a class to the shared cache; the walk
// needs no lock since the list is the thread's own.
[[gnu::noinline]] void PutBlocks(ThreadAllocCache *cachePtr, int bucket, long n) {
    AllocBucket &ours = cachePtr->buckets[bucket];
    BlockHeader *firstPtr = ours.firstPtr;
    BlockHeader *lastPtr = firstPtr;
    for (long k = 1; k < n; k++) {
        lastPtr = NextBlock(lastPtr);
    }
    ours.firstPtr = NextBlock(lastPtr);
    ours.numFree -= n;

    BucketLock guard(cachePtr, bucket);
    AllocBucket &shared = sharedPtr->buckets[bucket];
    SetNextBlock(lastPtr, shared.firstPtr);
    shared.firstPtr = firstPtr;
    SetSharedFree(bucket, shared.numFree + n);
}

void MoveObjs(ThreadAllocCache *fromPtr, ThreadAllocCache *toPtr, int n) {
    Rux_Obj *firstPtr = fromPtr->firstObjPtr;
    Rux_Obj *lastPtr = firstPtr;
    for (int k = 1; k < n; k++) {
        lastPtr = NextObj(lastPtr);
    }
    fromPtr->firstObjPtr = NextObj(lastPtr);
    fromPtr->numObjects -= n;
    lastPtr->internalRep.otherValuePtr = toPtr->firstObjPtr;
    toPtr->firstObjPtr = firstPtr;
    toPtr->numObjects += n;
}

// Takes the first free block of a class that has one.
inline char *PopBlock(AllocBucket &b, int bucket, unsigned int reqSize) {
    BlockHeader *blockPtr = b.firstPtr;
    b.firstPtr = NextBlock(blockPtr);
    b.numFree--;
    b.numRemoves++;
    b.totalAssigned += reqSize;
    return Block2Ptr(blockPtr, static_cast<unsigned char>(bucket), reqSize);
}

// The block joins the freeing thread's cache, whichever thread took it; a
// thread's cache is never the shared one, which only gathers batches.
inline void PushBlock(ThreadAllocCache *cachePtr, BlockHeader *blockPtr, int bucket) {
    AllocBucket &b = cachePtr->buckets[bucket];
    b.totalAssigned -= static_cast<long>(blockPtr->reqSize);
    SetNextBlock(blockPtr, b.firstPtr);
    b.firstPtr = blockPtr;
    b.numFree++;
    b.numInserts++;
    if (b.numFree > bucketInfo[bucket].maxBlocks) [[unlikely]] {
        PutBlocks(cachePtr, bucket, bucketInfo[bucket].numMove);
    }
}

// The allocations the inline path of RuxpAlloc leaves: a first one of the
// thread, an empty class, a system block.  Apart, so that the common path
// saves no registers.
[[gnu::noinline]] char *AllocSlow(unsigned int reqSize) {
    ThreadAllocCache *cachePtr = CurrentCache();
    if (cachePtr == nullptr) {
        return nullptr;
    }
    size_t size = size_t{reqSize} + sizeof(BlockHeader);
    if (size > MAXALLOC) {
        if (reqSize > MAXREQUEST) {
            return nullptr;
        }
        auto *blockPtr = static_cast<BlockHeader *>(malloc(size));
        if (blockPtr == nullptr) {
            return nullptr;
        }
        AddSystemAssigned(cachePtr, reqSize, 0);
        return Block2Ptr(blockPtr, SYSTEM_BUCKET, reqSize);
    }
    int i = BucketFor(size);
    AllocBucket &b = cachePtr->buckets[i];
    if (b.numFree == 0 && !GetBlocks(cachePtr, i)) {
        return nullptr;
    }
    return PopBlock(b, i, reqSize);
}

// What the inline path of RuxpFree leaves: a broken header, a system block,
// a thread whose cache must be looked up first.
[[gnu::noinline]] void FreeSlow(char *ptr) {
    BlockHeader *blockPtr = Ptr2Block(ptr);
    if (blockPtr == nullptr) {
        return;
    }
    ThreadAllocCache *cachePtr = CurrentCache();
    if (cachePtr == nullptr) {
        return;
    }
    int bucket = blockPtr->sourceBucket;
    if (bucket == SYSTEM_BUCKET) {
        AddSystemAssigned(cachePtr, 0, blockPtr->reqSize);
        free(blockPtr);
        return;
    }

    PushBlock(cachePtr, blockPtr, bucket);
}

#ifdef RUX_ALLOC_FAIL
// The failure test counts every block request, both the ones that may fail
// and the ones that panic, so that each k reaches one distinct request.
std::atomic<long> failCounted{0};
std::atomic<long> failAt{0};

inline bool InjectedFailure() {
    const long n = failCounted.fetch_add(1, std::memory_order_relaxed) + 1;
    return n == failAt.load(std::memory_order_relaxed);
}
#endif

} // namespace

extern "C" {

void RuxAllocFailAt(long k) {
#ifdef RUX_ALLOC_FAIL
    failCounted.store(0);
    failAt.store(k);
#else
    (void)k;
#endif
}

long RuxAllocFailCount(void) {
#ifdef RUX_ALLOC_FAIL
    return failCounted.load();
#else
    return -1;
#endif
}

char *RuxpAlloc(unsigned int reqSize) {
#ifdef RUX_ALLOC_FAIL
    if (InjectedFailure()) {
        return nullptr;
    }
#endif
#ifdef RUX_SANITIZE
    return reqSize > MAXREQUEST ? nullptr : static_cast<char *>(malloc(reqSize));
#endif
    // Written so that the common path keeps everything in scratch registers:
    // nothing is live across the call of the rare path.
    RuxAllocCacheHead *headPtr = ruxThreadCache;
    if (headPtr != nullptr && reqSize <= MAXALLOC - sizeof(BlockHeader) &&
        threadKeyEpoch == keyEpoch.load(std::memory_order_relaxed)) [[likely]] {
        const int i = BucketFor(size_t{reqSize} + sizeof(BlockHeader));
        AllocBucket &b = static_cast<ThreadAllocCache *>(headPtr)->buckets[i];
        if (b.firstPtr != nullptr) [[likely]] {
            return PopBlock(b, i, reqSize);
        }
    }
    return AllocSlow(reqSize);
}

void RuxpFree(char *ptr) {
#ifdef RUX_SANITIZE
    free(ptr);
    return;
#endif
    if (ptr == nullptr) {
        return;
    }
    auto *blockPtr = reinterpret_cast<BlockHeader *>(ptr - sizeof(BlockHeader));
    RuxAllocCacheHead *headPtr = ruxThreadCache;
    if (headPtr != nullptr && blockPtr->magic1 == MAGIC && blockPtr->magic2 == MAGIC &&
        blockPtr->sourceBucket < SYSTEM_BUCKET &&
        threadKeyEpoch == keyEpoch.load(std::memory_order_relaxed)) [[likely]] {
        PushBlock(static_cast<ThreadAllocCache *>(headPtr), blockPtr, blockPtr->sourceBucket);
        return;
    }
    FreeSlow(ptr);
}

char *RuxpRealloc(char *ptr, unsigned int reqSize) {
#ifdef RUX_ALLOC_FAIL
    if (InjectedFailure()) {
        return nullptr;
    }
#endif
#ifdef RUX_SANITIZE
    // A zero size still keeps a block, as the caching allocator does.
    return reqSize > MAXREQUEST
               ? nullptr
               : static_cast<char *>(realloc(ptr, std::max(reqSize, 1u)));
#endif
    if (ptr == nullptr) {
        return RuxpAlloc(reqSize);
    }
    BlockHeader *blockPtr = Ptr2Block(ptr);
    if (blockPtr == nullptr) {
        return nullptr;
    }
    ThreadAllocCache *cachePtr = CurrentCache();
    if (cachePtr == nullptr) {
        return nullptr;
    }
    size_t size = size_t{reqSize} + sizeof(BlockHeader);
    int bucket = blockPtr->sourceBucket;
    uint64_t oldSize = blockPtr->reqSize;

    if (bucket != SYSTEM_BUCKET) {
        // A resize that leaves the block's class, up or down, moves it, so
        // that a shrunk block does not pin a large one.
        size_t lower = bucket == 0 ? 0 : bucketInfo[bucket - 1].blockSize;
        if (size > lower && size <= bucketInfo[bucket].blockSize) {
            cachePtr->buckets[bucket].totalAssigned +=
                static_cast<long>(reqSize) - static_cast<long>(oldSize);
            blockPtr->reqSize = reqSize;
            return ptr;
        }
    } else if (size > MAXALLOC) {
        if (reqSize > MAXREQUEST) {
            return nullptr;
        }
        auto *newPtr = static_cast<BlockHeader *>(realloc(blockPtr, size));
        if (newPtr == nullptr) {
            return nullptr;
        }
        AddSystemAssigned(cachePtr, reqSize, oldSize);
        return Block2Ptr(newPtr, SYSTEM_BUCKET, reqSize);
    }

    char *newPtr = RuxpAlloc(reqSize);
    if (newPtr == nullptr) {
        return nullptr;
    }
    memcpy(newPtr, ptr, std::min<size_t>(oldSize, reqSize));
    RuxpFree(ptr);
    return newPtr;
}

Rux_Obj *RuxThreadAllocObj(void) {
#ifdef RUX_SANITIZE
    auto *cellPtr = static_cast<Rux_Obj *>(malloc(sizeof(Rux_Obj)));
    if (cellPtr == nullptr) {
        Rux_Panic("alloc: could not allocate %d new objects", 1);
    }
    return cellPtr;
#else
    ThreadAllocCache *cachePtr = CurrentCache();
    if (cachePtr == nullptr) {
        return nullptr;
    }
    if (cachePtr->numObjects == 0) {
        {
            AllocLock guard(objLockPtr);
            int n = std::min(sharedPtr->numObjects, NOBJALLOC);
            if (n > 0) {
                MoveObjs(sharedPtr, cachePtr, n);
            }
        }
        if (cachePtr->numObjects == 0) {
            auto *newObjsPtr = static_cast<Rux_Obj *>(malloc(sizeof(Rux_Obj) * NOBJALLOC));
            if (newObjsPtr == nullptr) {
                Rux_Panic("alloc: could not allocate %d new objects", NOBJALLOC);
                return nullptr;
            }
            for (int k = 0; k < NOBJALLOC; k++) {
                newObjsPtr[k].internalRep.otherValuePtr =
                    k + 1 < NOBJALLOC ? &newObjsPtr[k + 1] : nullptr;
            }
            cachePtr->firstObjPtr = newObjsPtr;
            cachePtr->numObjects = NOBJALLOC;
        }
    }
    Rux_Obj *objPtr = cachePtr->firstObjPtr;
    cachePtr->firstObjPtr = NextObj(objPtr);
    cachePtr->numObjects--;
    return objPtr;
#endif
}

void RuxThreadFreeObj(Rux_Obj *objPtr) {
#ifdef RUX_SANITIZE
    free(objPtr);
#else
    ThreadAllocCache *cachePtr = CurrentCache();
    if (cachePtr == nullptr) {
        return;
    }
    objPtr->internalRep.otherValuePtr = cachePtr->firstObjPtr;
    cachePtr->firstObjPtr = objPtr;
    cachePtr->numObjects++;
    if (cachePtr->numObjects > NOBJHIGH) {
        AllocLock guard(objLockPtr);
        MoveObjs(cachePtr, sharedPtr, NOBJALLOC);
    }
#endif
}

void RuxGetAllocObjCounts(int *threadCountPtr, int *sharedCountPtr) {
    ThreadAllocCache *cachePtr = CurrentCache();
    *threadCountPtr = cachePtr != nullptr ? cachePtr->numObjects : 0;
    if (cachePtr == nullptr) {
        *sharedCountPtr = sharedPtr->numObjects;
        return;
    }
    AllocLock guard(objLockPtr);
    *sharedCountPtr = sharedPtr->numObjects;
}

void Rux_GetMemoryInfo(Rux_DString *dsPtr) {
    // Appending may allocate, and a thread without a cache would need the
    // list lock held below to make one.
    if (CurrentCache() == nullptr) {
        return;
    }
    AllocLock guard(listLockPtr.load(std::memory_order_relaxed));
    char buf[200];
    for (ThreadAllocCache *cachePtr = firstCachePtr; cachePtr != nullptr;
         cachePtr = cachePtr->nextPtr) {
        Rux_DStringStartSublist(dsPtr);
        if (cachePtr == sharedPtr) {
            Rux_DStringAppendElement(dsPtr, "shared");
        } else {
            snprintf(buf, sizeof(buf), "thread%p", static_cast<void *>(cachePtr->owner));
            Rux_DStringAppendElement(dsPtr, buf);
        }
        for (int i = 0; i < NBUCKETS; i++) {
            const AllocBucket &b = cachePtr->buckets[i];
            snprintf(buf, sizeof(buf), "%lu %ld %ld %ld %ld %ld %ld",
                     static_cast<unsigned long>(bucketInfo[i].blockSize), b.numFree,
                     b.numRemoves, b.numInserts, b.totalAssigned, b.numLocks, b.numWaits);
            Rux_DStringAppendElement(dsPtr, buf);
        }
        Rux_DStringEndSublist(dsPtr);
    }
}

// Run in a dying thread by the cache key's destructor.  Blocks the thread
// still holds stay valid: whoever frees them later keeps them.
void RuxFreeAllocCache(void *arg) {
    auto *cachePtr = static_cast<ThreadAllocCache *>(arg);
    for (int i = 0; i < NBUCKETS; i++) {
        if (cachePtr->buckets[i].numFree > 0) {
            PutBlocks(cachePtr, i, cachePtr->buckets[i].numFree);
        }
    }
    if (cachePtr->numObjects > 0) {
        AllocLock guard(objLockPtr);
        MoveObjs(cachePtr, sharedPtr, cachePtr->numObjects);
    }
    {
        AllocLock guard(listLockPtr.load(std::memory_order_relaxed));
        for (ThreadAllocCache **nextPtrPtr = &firstCachePtr; *nextPtrPtr != nullptr;
             nextPtrPtr = &(*nextPtrPtr)->nextPtr) {
            if (*nextPtrPtr == cachePtr) {
                *nextPtrPtr = cachePtr->nextPtr;
                break;
            }
        }
    }
    // Allocations by exit handlers that run after this one make a new cache
    // through the key instead of reaching the freed one.
    if (ruxThreadCache == cachePtr) {
        ruxThreadCache = nullptr;
    }
    free(cachePtr);
}

// The shared cache keeps its blocks and cells; a later allocation makes the
// locks, the class table and the key again.
void RuxFinalizeThreadAlloc(void) {
    for (BucketInfo &info : bucketInfo) {
        RuxpFreeAllocMutex(info.lockPtr);
        info.lockPtr = nullptr;
    }
    RuxpFreeAllocMutex(objLockPtr);
    objLockPtr = nullptr;
    RuxpFreeAllocMutex(listLockPtr.exchange(nullptr));
    RuxpFreeAllocCache(nullptr);
    ruxThreadCache = nullptr;
    keyEpoch.fetch_add(1, std::memory_order_release);
}

char *Rux_Alloc(unsigned int size) {
    char *result = RuxpAlloc(size);
    if (result == nullptr && size != 0) {
        Rux_Panic("unable to alloc %u bytes", size);
    }
    return result;
}

char *Rux_AttemptAlloc(unsigned int size) { return RuxpAlloc(size); }

char *Rux_Realloc(char *ptr, unsigned int size) {
    char *result = RuxpRealloc(ptr, size);
    if (result == nullptr && size != 0) {
        Rux_Panic("unable to realloc %u bytes", size);
    }
    return result;
}

char *Rux_AttemptRealloc(char *ptr, unsigned int size) { return RuxpRealloc(ptr, size); }

void Rux_Free(char *ptr) { RuxpFree(ptr); }

char *Rux_DbCkalloc(unsigned int size, const char *file, int line) {
    char *result = RuxpAlloc(size);
    if (result == nullptr && size != 0) {
        fflush(stdout);
        Rux_Panic("unable to alloc %u bytes, %s line %d", size, file, line);
    }
    return result;
}

char *Rux_DbCkrealloc(char *ptr, unsigned int size, const char *file, int line) {
    char *result = RuxpRealloc(ptr, size);
    if (result == nullptr && size != 0) {
        fflush(stdout);
        Rux_Panic("unable to realloc %u bytes, %s line %d", size, file, line);
    }
    return result;
}

char *Rux_AttemptDbCkalloc(unsigned int size, const char *, int) {
    return RuxpAlloc(size);
}

char *Rux_AttemptDbCkrealloc(char *ptr, unsigned int size, const char *, int) {
    return RuxpRealloc(ptr, size);
}

void Rux_DbCkfree(char *ptr, const char *, int) { RuxpFree(ptr); }

// The memory-debugging entry points stay for the function tables; this
// allocator keeps no per-block records to dump or validate.
void Rux_InitMemory(Rux_Interp *) {}

int Rux_DumpActiveMemory(const char *) { return RUX_OK; }

void Rux_ValidateAllMemory(const char *, int) {}

int RuxDumpMemoryInfo(void *, int) { return 1; }

void RuxFinalizeMemorySubsystem(void) {}

} // extern "C"
