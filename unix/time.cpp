// time.cpp - the one time source of timers, limits and the clock, sleeping,
// and calendar conversion.
//
// Every reading goes through a replaceable pair of procedures, so that a
// host may run the whole event loop on a clock of its own; intervals of that
// clock are scaled back to real time before anything actually waits.
#include "unixInt.h"

#include <stdlib.h>
#include <sys/select.h>
#include <sys/time.h>
#include <time.h>

namespace {

void NativeGetTime(Rux_Time *timePtr, Rux_ClientData) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    timePtr->sec = tv.tv_sec;
    timePtr->usec = tv.tv_usec;
}

void NativeScaleTime(Rux_Time *, Rux_ClientData) {}

Rux_GetTimeProc *ruxGetTimeProcPtr = NativeGetTime;
Rux_ScaleTimeProc *ruxScaleTimeProcPtr = NativeScaleTime;
Rux_ClientData ruxTimeClientData = nullptr;

struct CalendarData {
    struct tm gmtime;
    struct tm localtime;
};
Rux_ThreadDataKey tmKey;

Rux_Mutex tmMutex;
char *lastTZ;

void CleanupMemory(Rux_ClientData) {
    RuxMutexGuard guard(&tmMutex);
    Rux_Free(lastTZ);
    lastTZ = nullptr;
}

void SetTZIfNecessary() {
    const char *newTZ = getenv("TZ");
    if (newTZ == nullptr) {
        newTZ = "";
    }
    RuxMutexGuard guard(&tmMutex);
    if (lastTZ != nullptr && strcmp(lastTZ, newTZ) == 0) {
        return;
    }
    tzset();
    if (lastTZ == nullptr) {
        Rux_CreateExitHandler(CleanupMemory, nullptr);
    } else {
        Rux_Free(lastTZ);
    }
    size_t length = strlen(newTZ);
    lastTZ = Rux_Alloc(static_cast<unsigned>(length + 1));
    memcpy(lastTZ, newTZ, length + 1);
}

CalendarData *Calendar() {
    return static_cast<CalendarData *>(Rux_GetThreadData(&tmKey, sizeof(CalendarData)));
}

} // namespace

extern "C" {

void Rux_GetTime(Rux_Time *timePtr) { ruxGetTimeProcPtr(timePtr, ruxTimeClientData); }

void RuxpGetTime(Rux_Time *timePtr) { Rux_GetTime(timePtr); }

void Rux_SetTimeProc(Rux_GetTimeProc *getProc, Rux_ScaleTimeProc *scaleProc,
                     Rux_ClientData clientData) {
    ruxGetTimeProcPtr = getProc;
    ruxScaleTimeProcPtr = scaleProc;
    ruxTimeClientData = clientData;
}

void Rux_QueryTimeProc(Rux_GetTimeProc **getProc, Rux_ScaleTimeProc **scaleProc,
                       Rux_ClientData *clientData) {
    if (getProc != nullptr) {
        *getProc = ruxGetTimeProcPtr;
    }
    if (scaleProc != nullptr) {
        *scaleProc = ruxScaleTimeProcPtr;
    }
    if (clientData != nullptr) {
        *clientData = ruxTimeClientData;
    }
}

unsigned long RuxpGetSeconds(void) { return static_cast<unsigned long>(time(nullptr)); }

long long RuxpGetClicks(void) {
    Rux_Time now;
    Rux_GetTime(&now);
    return static_cast<long long>(now.sec) * 1000000 + now.usec;
}

struct tm *RuxpGetDate(const time_t *timePtr, int useUTC) {
    return useUTC ? RuxpGmtime(timePtr) : RuxpLocaltime(timePtr);
}

struct tm *RuxpGmtime(const time_t *timePtr) {
    CalendarData *dataPtr = Calendar();
    gmtime_r(timePtr, &dataPtr->gmtime);
    return &dataPtr->gmtime;
}

struct tm *RuxpLocaltime(const time_t *timePtr) {
    SetTZIfNecessary();
    CalendarData *dataPtr = Calendar();
    localtime_r(timePtr, &dataPtr->localtime);
    return &dataPtr->localtime;
}

void Rux_Sleep(int ms) {
    Rux_Time before;
    Rux_GetTime(&before);
    Rux_Time deadline = {before.sec + ms / 1000, before.usec + (ms % 1000) * 1000};
    if (deadline.usec >= 1000000) {
        deadline.usec -= 1000000;
        deadline.sec++;
    }
    while (true) {
        Rux_Time delay = {deadline.sec - before.sec, deadline.usec - before.usec};
        if (delay.usec < 0) {
            delay.usec += 1000000;
            delay.sec--;
        }
        if (delay.sec != 0 || delay.usec != 0) {
            ruxScaleTimeProcPtr(&delay, ruxTimeClientData);
        }
        // A scale procedure may hand back an unnormalised interval; one
        // that is not positive is over.
        if (delay.sec < 0 || (delay.sec == 0 && delay.usec <= 0)) {
            return;
        }
        // A signal may end the wait early; the loop measures again.
        struct timeval tv = {delay.sec, delay.usec};
        select(0, nullptr, nullptr, nullptr, &tv);
        Rux_GetTime(&before);
    }
}

} // extern "C"
