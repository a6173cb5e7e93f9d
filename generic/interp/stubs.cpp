// stubs.cpp - the function tables through which extensions reach the core.
//
// Every table is constant data expanded from the rows of ruxStubs.def, so a
// slot can neither move nor change its signature unseen: a row whose type
// differs from the function's own declaration does not compile.  A slot
// whose function is still a placeholder holds a stand-in that fails the
// call the way its area's missing commands do, so an extension that calls
// it gets an error instead of a jump to address zero.
#include "interp/interpInt.h"
#include "ruxIntDecls.h"

#include <errno.h>
#include <stdint.h>

#include <algorithm>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace {

constexpr std::string_view kPlaceholders[] = {
#define RUX_PLACEHOLDER_NAME(type, name, params) #name,
#define RUX_PLACEHOLDER_PUBLIC_NAME(name) #name,
    RUX_PLACEHOLDER_FUNCTIONS(RUX_PLACEHOLDER_NAME)
    RUX_PLACEHOLDER_TABLE_FUNCTIONS(RUX_PLACEHOLDER_NAME)
    RUX_PLACEHOLDER_PUBLIC_FUNCTIONS(RUX_PLACEHOLDER_PUBLIC_NAME)
#undef RUX_PLACEHOLDER_NAME
#undef RUX_PLACEHOLDER_PUBLIC_NAME
};

constexpr bool IsPlaceholder(std::string_view name) {
    return std::find(std::begin(kPlaceholders), std::end(kPlaceholders), name) !=
           std::end(kPlaceholders);
}

// A slot's name as a template argument, for the stand-in's message.
template <size_t N> struct SlotName {
    char text[N];
    constexpr SlotName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// What a stand-in answers without an interpreter to put a message in.
template <typename R> constexpr R FailureWithoutInterp() {
    if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else if constexpr (std::is_signed_v<R>) {
        return R{-1};
    } else {
        return R{};
    }
}

template <SlotName Name, auto Function> struct StandIn;

template <SlotName Name, typename R, typename... A, R (*Function)(A...)>
struct StandIn<Name, Function> {
    static R Call(A... args) {
        // The area may have been linked in after all; then it answers.
        if (Function != nullptr) {
            return Function(args...);
        }
        Rux_Interp *interp = nullptr;
        if constexpr (sizeof...(A) > 0) {
            using First = std::tuple_element_t<0, std::tuple<A...>>;
            if constexpr (std::is_same_v<First, Rux_Interp *>) {
                interp = std::get<0>(std::tuple<A...>(args...));
            }
        }
        if (interp != nullptr) {
            RuxUnavailable(interp, Name.text);
        } else {
            errno = ENOSYS;
        }
        if constexpr (std::is_void_v<R>) {
            return;
        } else if constexpr (std::is_same_v<R, int>) {
            return interp != nullptr ? RUX_ERROR : FailureWithoutInterp<R>();
        } else {
            return FailureWithoutInterp<R>();
        }
    }
};

template <SlotName Name, auto Function> constexpr auto Slot() {
    if constexpr (IsPlaceholder(Name.text)) {
        return &StandIn<Name, Function>::Call;
    } else {
        return Function;
    }
}

} // namespace

extern "C" {

// The one slot whose procedure is not the function of its name: older
// extensions hand the socket over as an int.
int sockMinimumBuffersOld(int sock, int size) {
    return ruxIntStubs.ruxSockMinimumBuffers(reinterpret_cast<void *>(static_cast<intptr_t>(sock)),
                                             size);
}

#define RUX_STUB_SLOT_VALUE(slot, type, name, field, params) Slot<#name, &name>(),
#define RUX_STUB_NULL(slot) nullptr,
#define RUX_STUB_NOTHING(...)

constinit const RuxPlatStubs ruxPlatStubs = {RUX_STUB_MAGIC, nullptr};

#define RUX_STUB_SLOT_ruxStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxStubs RUX_STUB_NOTHING
#define RUX_STUB_SLOT_ruxIntStubs RUX_STUB_SLOT_VALUE
#define RUX_STUB_EMPTY_ruxIntStubs RUX_STUB_NULL
#define RUX_STUB_SLOT_ruxIntPlatStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxIntPlatStubs RUX_STUB_NOTHING
#define RUX_STUB_SLOT_ruxTomMathStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxTomMathStubs RUX_STUB_NOTHING

constinit const RuxIntStubs ruxIntStubs = {
    RUX_STUB_MAGIC,
    nullptr,
#include "ruxStubs.def"
};

#undef RUX_STUB_SLOT_ruxIntStubs
#undef RUX_STUB_EMPTY_ruxIntStubs
#undef RUX_STUB_SLOT_ruxIntPlatStubs
#undef RUX_STUB_EMPTY_ruxIntPlatStubs
#define RUX_STUB_SLOT_ruxIntStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxIntStubs RUX_STUB_NOTHING
#define RUX_STUB_SLOT_ruxIntPlatStubs RUX_STUB_SLOT_VALUE
#define RUX_STUB_EMPTY_ruxIntPlatStubs RUX_STUB_NULL

constinit const RuxIntPlatStubs ruxIntPlatStubs = {
    RUX_STUB_MAGIC,
    nullptr,
#include "ruxStubs.def"
};

constinit const RuxStubHooks ruxStubHooks = {&ruxPlatStubs, &ruxIntStubs, &ruxIntPlatStubs};

#undef RUX_STUB_SLOT_ruxStubs
#undef RUX_STUB_EMPTY_ruxStubs
#undef RUX_STUB_SLOT_ruxIntPlatStubs
#undef RUX_STUB_EMPTY_ruxIntPlatStubs
#define RUX_STUB_SLOT_ruxStubs RUX_STUB_SLOT_VALUE
#define RUX_STUB_EMPTY_ruxStubs RUX_STUB_NULL
#define RUX_STUB_SLOT_ruxIntPlatStubs RUX_STUB_NOTHING
#define RUX_STUB_EMPTY_ruxIntPlatStubs RUX_STUB_NOTHING

constinit const RuxStubs ruxStubs = {
    RUX_STUB_MAGIC,
    &ruxStubHooks,
#include "ruxStubs.def"
};

} // extern "C"
