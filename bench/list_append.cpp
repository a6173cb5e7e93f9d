// list_append.cpp - appends elements one by one to a list value and frees it,
// at several sizes, to show that building a list by appending is linear.
//
// Built on request only:  cmake --build build --target bench_list_append
// Run:                    build/bench/bench_list_append [max elements]
#include "rux.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    long maxCount = argc > 1 ? std::atol(argv[1]) : 1000000;
    Rux_Obj *elemPtr = Rux_NewStringObj("element", -1);
    Rux_IncrRefCount(elemPtr);
    std::printf("%10s %12s %10s\n", "elements", "ms", "ns/elem");
    for (long count = maxCount / 8; count <= maxCount; count *= 2) {
        auto start = std::chrono::steady_clock::now();
        Rux_Obj *listPtr = Rux_NewObj();
        Rux_IncrRefCount(listPtr);
        for (long i = 0; i < count; i++) {
            if (Rux_ListObjAppendElement(nullptr, listPtr, elemPtr) != RUX_OK) {
                std::fprintf(stderr, "append failed at %ld\n", i);
                return 1;
            }
        }
        Rux_DecrRefCount(listPtr);
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("%10ld %12.2f %10.1f\n", count, elapsed.count() * 1e3,
                    elapsed.count() * 1e9 / static_cast<double>(count));
    }
    Rux_DecrRefCount(elemPtr);
    return 0;
}
