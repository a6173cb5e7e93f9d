// time.cpp - the wall-clock time used for timed waits, timers and limits.
#include "ruxInt.h"

#include <sys/time.h>

extern "C" {

void Rux_GetTime(Rux_Time *timePtr) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    timePtr->sec = tv.tv_sec;
    timePtr->usec = tv.tv_usec;
}

void RuxpGetTime(Rux_Time *timePtr) { Rux_GetTime(timePtr); }

} // extern "C"
