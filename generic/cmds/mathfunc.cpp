// mathfunc.cpp - the functions of expressions, which are ordinary commands
// in ::rux::mathfunc, the interpreter's random generator, and the older
// interface through which extensions define functions of typed arguments.
//
// An expression calls a function by invoking rux::mathfunc::<name> with the
// evaluated arguments as words, so scripts may add or replace functions by
// defining commands there.  The integer functions keep integers exact at any
// size: big integers are rounded, truncated and square-rooted as big
// integers, never through a double.
#include "interp/interpInt.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// Below this every integer is exact as a double, and so is its square root
// rounded down.
constexpr double kMaxExactSqrt = 9007199254740991.0;
// Exactly representable as a double, unlike LONG_MAX, which would round up to this value. A double
// strictly between -2^63 and 2^63 can therefore be cast to long without overflow.
constexpr double kTwoTo63 = 9223372036854775808.0;

constexpr long kRandModulus = 2147483647;
constexpr long kRandMultiplier = 16807;
// The split holds exactly: 127773 * 16807 + 2836 = 2147483647. Changing the modulus or multiplier
// means recomputing both of these.
constexpr long kRandQuotient = 127773; // modulus / multiplier
constexpr long kRandRemainder = 2836;  // modulus % multiplier
// XORed into the two unusable seeds: 0 becomes 123459876 and the modulus becomes 2024023771, both
// inside the working range 1 to modulus - 1.
constexpr long kRandScramble = 123459876;

void Check(mp_err status) { RuxBNCheck(status, "math function"); }

// Both counts include the command word, so a one-argument function passes 2. Call it when the
// counts differ: equal counts would be worded as "too many". It returns the code of RuxRaise, so
// callers can return it directly.
int MathFuncWrongNumArgs(Rux_Interp *interp, int expected, int found, Rux_Obj *const objv[]) {
    int length;
    const char *bytes = Rux_GetStringFromObj(objv[0], &length);
    std::string_view name(bytes, static_cast<size_t>(length));
    // Just the part after the last "::" is shown, so "::rux::mathfunc::sin" is reported as "sin".
    size_t colons = name.rfind("::");
    if (colons != std::string_view::npos) {
        name.remove_prefix(colons + 2);
    }
    return RuxRaise(
        interp,
        {"too ", found < expected ? "few" : "many", " arguments for math function \"", name, "\""},
        {"RUX", "WRONGARGS"});
}

// The lone argument of a one-argument function, read as a double.  An
// integer or double, the usual argument of float-heavy code, is read here
// without a call.
int DoubleArgument(Rux_Interp *interp, int objc, Rux_Obj *const objv[], double *dPtr) {
    if (objc != 2) {
        return MathFuncWrongNumArgs(interp, 2, objc, objv);
    }
    const Rux_Obj *argPtr = objv[1];
    // A NaN is kept out of the shortcut so that it reaches Rux_GetDoubleFromObj below, which
    // leaves the error message for it.
    if (argPtr->typePtr == &ruxDoubleType && !std::isnan(argPtr->internalRep.doubleValue)) {
        *dPtr = argPtr->internalRep.doubleValue;
        return RUX_OK;
    }
    // Beyond 2^53 this cast may round, so a caller that needs the exact integer has to read
    // objv[1] again, as RoundToDouble does.
    if (argPtr->typePtr == &ruxIntType) {
        *dPtr = static_cast<double>(argPtr->internalRep.longValue);
        return RUX_OK;
    }
    return Rux_GetDoubleFromObj(interp, objv[1], dPtr);
}

// A double result, made and set as Rux_NewDoubleObj and Rux_SetObjResult
// would, without their calls.
void SetDoubleResult(Rux_Interp *interp, double value) {
    Rux_Obj *objPtr;
    RuxNewObj(objPtr);
    objPtr->bytes = nullptr;
    objPtr->internalRep.doubleValue = value;
    objPtr->typePtr = &ruxDoubleType;
    RuxSetObjResultIn(RuxAsInterp(interp), objPtr);
}

// The lone argument of a one-argument function, read as whichever number it is.
int NumberArgument(Rux_Interp *interp, int objc, Rux_Obj *const objv[], Rux_ClientData *ptrPtr,
                   int *typePtr) {
    if (objc != 2) {
        return MathFuncWrongNumArgs(interp, 2, objc, objv);
    }
    // On success the type tells how to read the pointer: as a long, a double or an mp_int. The
    // value is borrowed: callers must not clear or change it, and ExprAbsFunc negates into a fresh
    // mp_int for that reason.
    return RuxGetNumberFromObj(interp, objv[1], ptrPtr, typePtr);
}

// A platform result: a range error is accepted for an underflow to zero or an
// overflow to infinity, which are values in their own right.
int CheckDoubleResult(Rux_Interp *interp, double value) {
    // Callers clear errno just before the platform function runs; a stale value would make a good
    // result look like a failure. With ERANGE set, 0.0 and infinity pass, while another value
    // flagged ERANGE is an error, as is a NaN whatever errno says.
    if (std::isnan(value) ||
        (errno != 0 && !(errno == ERANGE && (value == 0.0 || std::isinf(value))))) {
        RuxExprFloatError(interp, value);
        return RUX_ERROR;
    }
    SetDoubleResult(interp, value);
    return RUX_OK;
}

// Leaves "floating point value is Not a Number" for a NaN argument.
int NotANumberError(Rux_Interp *interp, Rux_Obj *objPtr) {
    double ignored;
    // Called for the message it leaves in the interpreter; the number and the return code are of
    // no use here.
    Rux_GetDoubleFromObj(interp, objPtr, &ignored);
    return RUX_ERROR;
}

int NegativeSquareRootError(Rux_Interp *interp) {
    return RuxRaise(interp, {"square root of negative argument"},
                    {"ARITH", "DOMAIN", "domain error: argument not in valid range"});
}

// big mod 2^64 with its sign, wrapped into a 64-bit word; big is cleared.
long WrapToWord(mp_int *big) {
    // The remainder keeps the sign of big: -(2^64 + 5) becomes -5. The magnitude 5 is then
    // subtracted from 0 in unsigned arithmetic, giving 2^64 - 5, which as a long is -5. In the
    // same way 2^63 wraps to LONG_MIN.
    Check(mp_mod_2d(big, 64, big));
    Rux_WideUInt magnitude = mp_get_mag_u64(big);
    // The sign has to be saved before mp_clear, and separately, because the magnitude read above
    // does not carry it.
    bool negative = big->sign == MP_NEG;
    mp_clear(big);
    return static_cast<long>(negative ? 0 - magnitude : magnitude);
}

// Takes over big and sets the square root of it, rounded down, as the result.
void SetBignumSqrtResult(Rux_Interp *interp, mp_int *big) {
    mp_int root;
    Check(mp_init(&root));
    Check(mp_sqrt(big, &root));
    mp_clear(big);
    // The root is not cleared here, because the new object takes it over. The argument was not
    // handed on, so it is cleared above.
    Rux_SetObjResult(interp, Rux_NewBignumObj(&root));
}

// The generator's next value (Park and Miller's minimal standard, by
// Schrage's method so that nothing overflows).
double NextRandom(Interp *iPtr) {
    long seed = iPtr->randomSeed;
    // Computes 16807 * seed mod 2147483647 from two small products. For seed 127773, tmp is 1 and
    // the difference is 0 - 2836, which is negative, so the modulus is added to give 2147480811,
    // the same as the direct product. The seed must already lie in 1 to modulus - 1.
    long tmp = seed / kRandQuotient;
    seed = kRandMultiplier * (seed - tmp * kRandQuotient) - kRandRemainder * tmp;
    if (seed < 0) {
        seed += kRandModulus;
    }
    iPtr->randomSeed = seed;
    // The seed is never 0 or the modulus here, so the result lies strictly between 0 and 1. Seed 1
    // steps to 16807 and yields about 0.0000078.
    return static_cast<double>(seed) * (1.0 / static_cast<double>(kRandModulus));
}

// A seed of 0 would stay 0 forever and the modulus itself would give 0 next.
long ScrambleSeed(long seed) {
    // Keeps the low 31 bits, which also makes a negative seed usable: -1 becomes 2147483647, is
    // caught by the test below as the modulus, and ends as 2024023771.
    seed &= 0x7FFFFFFF;
    if (seed == 0 || seed == kRandModulus) {
        seed ^= kRandScramble;
    }
    return seed;
}

// int() and wide() are one function: a long has 64 bits.
int ReduceToWord(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The truncation is left to ExprEntierFunc, which puts an integer in the interpreter's result;
    // that result is then read back and narrowed. A wrong argument count or a NaN has already been
    // reported there. So -3.7 gives -3, and 2^64 + 5 gives 5.
    if (ExprEntierFunc(nullptr, interp, objc, objv) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj *objPtr = Rux_GetObjResult(interp);
    Rux_ClientData ptr;
    int type;
    // The return code needs no test: the object is the integer just stored, so the type is either
    // a long or a big integer.
    RuxGetNumberFromObj(nullptr, objPtr, &ptr, &type);
    long value;
    if (type == RUX_NUMBER_LONG) {
        value = *static_cast<long *>(ptr);
    } else {
        mp_int big;
        // This fills in an mp_int that belongs to this function, and WrapToWord clears it.
        Rux_GetBignumFromObj(nullptr, objPtr, &big);
        value = WrapToWord(&big);
    }
    Rux_SetObjResult(interp, Rux_NewLongObj(value));
    return RUX_OK;
}

// ------------------------------------------------------------ older interface

struct OldMathFuncData {
    // One record exists per command made by Rux_CreateMathFunc. It is passed as the command's
    // client data to OldMathFuncProc and released by OldMathFuncDeleteProc.
    Rux_MathProc *proc;
    // Does not count the command word, so it is one less than the objc expected; a negative count
    // is stored as 0.
    int numArgs;
    Rux_ValueType *argTypes; // numArgs entries, owned
    // Handed back unchanged on each call. It belongs to the extension and is not freed with the
    // record.
    Rux_ClientData clientData;
};

// Reads the result of int() or wide() applied to one argument into a word.
int IntegerArgument(Rux_Interp *interp, Rux_Obj *const objv[], long *valuePtr) {
    // objv must point at the word before the argument, because ReduceToWord reads objv[1]. The
    // count of 2 is fixed, so objv[0] is not needed for an error message.
    if (ReduceToWord(interp, 2, objv) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_GetLongFromObj(nullptr, Rux_GetObjResult(interp), valuePtr);
    // The converted integer passed through the interpreter's result; clearing it keeps it from
    // being left behind when the extension's function runs.
    Rux_ResetResult(interp);
    return RUX_OK;
}

// Converts each word to the type declared for it, calls the extension's function with the array,
// and turns the typed value it fills in into the command's result. The array is freed on each way
// out.
int OldMathFuncProc(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                    Rux_Obj *const objv[]) {
    auto *dataPtr = static_cast<OldMathFuncData *>(clientData);
    if (objc != dataPtr->numArgs + 1) {
        return MathFuncWrongNumArgs(interp, dataPtr->numArgs + 1, objc, objv);
    }
    int numArgs = dataPtr->numArgs;
    // Room for at least one value is requested, so a function without arguments does not ask for
    // zero bytes.
    auto *args = reinterpret_cast<Rux_MathValue *>(
        Rux_Alloc(static_cast<unsigned>((numArgs > 0 ? numArgs : 1) * sizeof(Rux_MathValue))));
    for (int k = 0; k < numArgs; k++) {
        Rux_Obj *valuePtr = objv[k + 1];
        Rux_MathValue *argPtr = &args[k];
        double d;
        // Every argument must be readable as a double, whatever type is declared. The null
        // interpreter keeps the conversion's own message out, since a fixed one is set instead.
        // The value d then serves the double cases below.
        if (Rux_GetDoubleFromObj(nullptr, valuePtr, &d) != RUX_OK) {
            Rux_SetObjResult(
                interp, Rux_NewStringObj("argument to math function didn't have numeric value", -1));
            RuxCheckBadOctal(interp, Rux_GetString(valuePtr));
            Rux_Free(reinterpret_cast<char *>(args));
            return RUX_ERROR;
        }
        argPtr->type = dataPtr->argTypes[k];
        int code = RUX_OK;
        switch (argPtr->type) {
        case RUX_INT:
            // objv + k makes word k stand in for the command word, so that the argument, word k +
            // 1, is found at index 1.
            code = IntegerArgument(interp, objv + k, &argPtr->intValue);
            break;
        case RUX_WIDE_INT: {
            long value = 0;
            code = IntegerArgument(interp, objv + k, &value);
            argPtr->wideValue = value;
            break;
        }
        case RUX_DOUBLE:
            argPtr->doubleValue = d;
            break;
        // The type is replaced by the one chosen, so the function never sees RUX_EITHER: 7 arrives
        // as RUX_INT, 7.5 as RUX_DOUBLE.
        case RUX_EITHER: {
            long value;
            if (Rux_GetLongFromObj(nullptr, valuePtr, &value) == RUX_OK) {
                argPtr->type = RUX_INT;
                argPtr->intValue = value;
            } else {
                argPtr->type = RUX_DOUBLE;
                argPtr->doubleValue = d;
            }
            break;
        }
        default:
            break;
        }
        if (code != RUX_OK) {
            Rux_Free(reinterpret_cast<char *>(args));
            return RUX_ERROR;
        }
    }

    // Cleared after the conversions, so that the check of a double result sees just what the
    // extension's function did to errno.
    errno = 0;
    Rux_MathValue funcResult;
    memset(&funcResult, 0, sizeof(funcResult));
    int result = dataPtr->proc(dataPtr->clientData, interp, args, &funcResult);
    // The arguments live just for the duration of the call; the function must not keep a pointer
    // to them.
    Rux_Free(reinterpret_cast<char *>(args));
    // A code other than RUX_OK is passed on as it is, along with whatever the function left as the
    // interpreter's result.
    if (result != RUX_OK) {
        return result;
    }
    switch (funcResult.type) {
    case RUX_INT:
        Rux_SetObjResult(interp, Rux_NewLongObj(funcResult.intValue));
        return RUX_OK;
    case RUX_WIDE_INT:
        Rux_SetObjResult(interp, Rux_NewWideIntObj(funcResult.wideValue));
        return RUX_OK;
    // A result type other than the two integer ones is read from doubleValue and undergoes the
    // same checks as a built-in function's result.
    default:
        return CheckDoubleResult(interp, funcResult.doubleValue);
    }
}

// Once this has run, a type array obtained from Rux_GetMathFuncInfo is no longer valid, since that
// function gives out the record's own pointer.
void OldMathFuncDeleteProc(Rux_ClientData clientData) {
    auto *dataPtr = static_cast<OldMathFuncData *>(clientData);
    Rux_Free(reinterpret_cast<char *>(dataPtr->argTypes));
    Rux_Free(reinterpret_cast<char *>(dataPtr));
}

} // namespace

extern "C" {

// ------------------------------------------------------------ the functions

int ExprAbsFunc(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // An argument that is already non-negative is returned as the same object, so its spelling
    // survives: 0x10 stays 0x10. A new object is made when the sign has to change.
    Rux_ClientData ptr;
    int type;
    if (NumberArgument(interp, objc, objv, &ptr, &type) != RUX_OK) {
        return RUX_ERROR;
    }
    switch (type) {
    case RUX_NUMBER_LONG: {
        long l = *static_cast<long *>(ptr);
        if (l > 0) {
            Rux_SetObjResult(interp, objv[1]);
        } else if (l == 0) {
            // A zero written with a minus sign ("-0", "-0x0") comes back
            // without it.
            int length;
            const char *text = Rux_GetStringFromObj(objv[1], &length);
            const char *end = text + length;
            // Stops at the first "0" or "-", whichever comes first, skipping anything ahead of it.
            // "-0" stops at the minus sign and gives a new 0, while "+0" stops at the digit and is
            // returned as written.
            while (text < end && *text != '0' && *text != '-') {
                text++;
            }
            Rux_SetObjResult(interp, text < end && *text == '-' ? Rux_NewLongObj(0) : objv[1]);
        } else if (l == LONG_MIN) {
            mp_int big;
            // Negating LONG_MIN would overflow a long, so its absolute value, 2^63, is built as an
            // unsigned word and stored as a big integer. The plain negation below is therefore
            // never given LONG_MIN.
            RuxBNInitBignumFromWideUInt(&big, static_cast<Rux_WideUInt>(LONG_MAX) + 1);
            Rux_SetObjResult(interp, Rux_NewBignumObj(&big));
        } else {
            Rux_SetObjResult(interp, Rux_NewLongObj(-l));
        }
        return RUX_OK;
    }
    case RUX_NUMBER_DOUBLE: {
        double d = *static_cast<double *>(ptr);
        if (d > 0.0) {
            Rux_SetObjResult(interp, objv[1]);
        } else if (d == 0.0) {
            // +0.0 and -0.0 compare equal; only their bits tell them apart.
            uint64_t bits;
            memcpy(&bits, &d, sizeof(bits));
            // Positive zero is the one with no bits set; any other pattern here is -0.0 and is
            // replaced.
            Rux_SetObjResult(interp, bits == 0 ? objv[1] : Rux_NewDoubleObj(0.0));
        } else {
            Rux_SetObjResult(interp, Rux_NewDoubleObj(-d));
        }
        return RUX_OK;
    }
    case RUX_NUMBER_BIG: {
        auto *bigPtr = static_cast<mp_int *>(ptr);
        if (bigPtr->sign == MP_NEG) {
            // The negation goes into a new mp_int because bigPtr still belongs to the argument,
            // which must keep its value.
            mp_int big;
            Check(mp_init(&big));
            Check(mp_neg(bigPtr, &big));
            Rux_SetObjResult(interp, Rux_NewBignumObj(&big));
        } else {
            Rux_SetObjResult(interp, objv[1]);
        }
        return RUX_OK;
    }
    default:
        return NotANumberError(interp, objv[1]);
    }
}

// Serves any function of one double: the client data is the function's address, so each command is
// registered with its own pointer, which must have exactly this signature.
int ExprUnaryFunc(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                  Rux_Obj *const objv[]) {
    double d;
    if (DoubleArgument(interp, objc, objv, &d) != RUX_OK) {
        return RUX_ERROR;
    }
    auto func = reinterpret_cast<double (*)(double)>(clientData);
    // Cleared after the argument is read, since that conversion may itself set errno.
    errno = 0;
    return CheckDoubleResult(interp, func(d));
}

int ExprBinaryFunc(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                   Rux_Obj *const objv[]) {
    if (objc != 3) {
        return MathFuncWrongNumArgs(interp, 3, objc, objv);
    }
    double d1, d2;
    // The arguments are read in order and the first failure ends the call, so the message is about
    // the leftmost bad argument.
    if (Rux_GetDoubleFromObj(interp, objv[1], &d1) != RUX_OK ||
        Rux_GetDoubleFromObj(interp, objv[2], &d2) != RUX_OK) {
        return RUX_ERROR;
    }
    auto func = reinterpret_cast<double (*)(double, double)>(clientData);
    errno = 0;
    return CheckDoubleResult(interp, func(d1, d2));
}

int ExprBoolFunc(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return MathFuncWrongNumArgs(interp, 2, objc, objv);
    }
    int value;
    if (Rux_GetBooleanFromObj(interp, objv[1], &value) != RUX_OK) {
        return RUX_ERROR;
    }
    // The value is made anew, so whichever spelling of a boolean was accepted, the result is a
    // plain boolean object.
    Rux_SetObjResult(interp, Rux_NewBooleanObj(value));
    return RUX_OK;
}

} // extern "C"

namespace {

// ceil() and floor(): an integer argument is rounded exactly, so a big
// integer is not first rounded to the nearest double.
int RoundToDouble(Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                  double (*exact)(const mp_int *), double (*platform)(double)) {
    double d;
    // Also rejects a wrong count, a non-number and a NaN, so a failure of the big integer read
    // below simply means the argument is a floating point value.
    if (DoubleArgument(interp, objc, objv, &d) != RUX_OK) {
        return RUX_ERROR;
    }
    mp_int big;
    // 9007199254740993 is read as the double 9007199254740992, already below the argument, and
    // ceil() could not recover it. The value in d is therefore thrown away for integers and
    // recomputed from the exact one.
    if (Rux_GetBignumFromObj(nullptr, objv[1], &big) == RUX_OK) {
        d = exact(&big);
        mp_clear(&big);
    } else {
        d = platform(d);
    }
    Rux_SetObjResult(interp, Rux_NewDoubleObj(d));
    return RUX_OK;
}

// std::ceil and std::floor are overloaded; these wrappers give RoundToDouble plain functions of
// one double to point to.
double PlatformCeil(double d) { return std::ceil(d); }
double PlatformFloor(double d) { return std::floor(d); }

} // namespace

extern "C" {

int ExprCeilFunc(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return RoundToDouble(interp, objc, objv, RuxCeil, PlatformCeil);
}

int ExprFloorFunc(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return RoundToDouble(interp, objc, objv, RuxFloor, PlatformFloor);
}

// An integer beyond 2^53 may lose digits here: 9007199254740993 becomes 9007199254740992.0.
int ExprDoubleFunc(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    double d;
    if (DoubleArgument(interp, objc, objv, &d) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewDoubleObj(d));
    return RUX_OK;
}

// Drops the fraction toward zero, so -3.7 gives -3, and keeps the integer at full size.
// ReduceToWord depends on a successful call leaving an integer as the interpreter's result.
int ExprEntierFunc(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_ClientData ptr;
    int type;
    if (NumberArgument(interp, objc, objv, &ptr, &type) != RUX_OK) {
        return RUX_ERROR;
    }
    if (type == RUX_NUMBER_DOUBLE) {
        double d = *static_cast<double *>(ptr);
        // Both bounds are strict, so the cast stays within a long. Larger doubles, and -2^63
        // itself, go through a big integer instead.
        if (d < kTwoTo63 && d > -kTwoTo63) {
            Rux_SetObjResult(interp, Rux_NewLongObj(static_cast<long>(d)));
            return RUX_OK;
        }
        mp_int big;
        if (Rux_InitBignumFromDouble(interp, d, &big) != RUX_OK) {
            return RUX_ERROR;
        }
        Rux_SetObjResult(interp, Rux_NewBignumObj(&big));
        return RUX_OK;
    }
    if (type == RUX_NUMBER_NAN) {
        return NotANumberError(interp, objv[1]);
    }
    Rux_SetObjResult(interp, objv[1]);
    return RUX_OK;
}

int ExprIntFunc(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return ReduceToWord(interp, objc, objv);
}

int ExprWideFunc(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return ReduceToWord(interp, objc, objv);
}

// Small values use the platform's square root and larger ones are computed as big integers. Every
// case that leaves the switch without returning has initialised big, which SetBignumSqrtResult
// then takes over.
int ExprIsqrtFunc(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_ClientData ptr;
    int type;
    if (NumberArgument(interp, objc, objv, &ptr, &type) != RUX_OK) {
        return RUX_ERROR;
    }
    mp_int big;
    switch (type) {
    case RUX_NUMBER_NAN:
        return NotANumberError(interp, objv[1]);
    case RUX_NUMBER_DOUBLE: {
        double d = *static_cast<double *>(ptr);
        // -0.0 is not less than 0.0, so it passes and gives 0.
        if (d < 0.0) {
            return NegativeSquareRootError(interp);
        }
        // The cast drops the fraction of the root: 10.9 has a root of about 3.3 and gives 3.
        if (d <= kMaxExactSqrt) {
            Rux_SetObjResult(interp, Rux_NewLongObj(static_cast<long>(std::sqrt(d))));
            return RUX_OK;
        }
        if (Rux_InitBignumFromDouble(interp, d, &big) != RUX_OK) {
            return RUX_ERROR;
        }
        break;
    }
    case RUX_NUMBER_BIG:
        // The sign is read through the borrowed pointer before big is filled in, so the error
        // return has nothing to clear.
        if (static_cast<mp_int *>(ptr)->sign == MP_NEG) {
            return NegativeSquareRootError(interp);
        }
        if (Rux_GetBignumFromObj(interp, objv[1], &big) != RUX_OK) {
            return RUX_ERROR;
        }
        break;
    default: {
        long l = *static_cast<long *>(ptr);
        if (l < 0) {
            return NegativeSquareRootError(interp);
        }
        // Above this limit a double can give a root that is one too large: 2^62 - 1 rounds to
        // 2^62, whose root is 2147483648, while the right answer is 2147483647.
        if (static_cast<double>(l) < kMaxExactSqrt) {
            Rux_SetObjResult(interp,
                             Rux_NewLongObj(static_cast<long>(std::sqrt(static_cast<double>(l)))));
            return RUX_OK;
        }
        if (Rux_GetBignumFromObj(interp, objv[1], &big) != RUX_OK) {
            return RUX_ERROR;
        }
        break;
    }
    }
    SetBignumSqrtResult(interp, &big);
    return RUX_OK;
}

int ExprSqrtFunc(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    double d;
    if (DoubleArgument(interp, objc, objv, &d) != RUX_OK) {
        return RUX_ERROR;
    }
    // An integer too large for a double still has a square root that fits.
    mp_int big;
    // An infinite d comes either from an integer too large for a double or from an infinity given
    // as the argument. The big integer read succeeds for the first alone. 10^400 thus gives about
    // 1e200, while infinity goes on to std::sqrt and stays infinite.
    if (d >= 0.0 && std::isinf(d) && Rux_GetBignumFromObj(nullptr, objv[1], &big) == RUX_OK) {
        mp_int root;
        Check(mp_init(&root));
        Check(mp_sqrt(&big, &root));
        mp_clear(&big);
        // The root was rounded down to an integer, but here it is at least about 2^512, so the
        // lost fraction lies far below the precision of a double.
        d = RuxBignumToDouble(&root);
        mp_clear(&root);
    } else {
        d = std::sqrt(d);
    }
    SetDoubleResult(interp, d);
    return RUX_OK;
}

int ExprRandFunc(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 1) {
        return MathFuncWrongNumArgs(interp, 1, objc, objv);
    }
    Interp *iPtr = RuxAsInterp(interp);
    // Seeding happens at most once per interpreter, at the first rand(). ExprSrandFunc sets the
    // same flag, so a seed chosen by the script is not overwritten here.
    if (!(iPtr->flags & RAND_SEED_INITIALIZED)) {
        iPtr->flags |= RAND_SEED_INITIALIZED;
        // The native clicks, with the thread's identity mixed in so that
        // threads started together draw different sequences.
        auto clicks = static_cast<unsigned long long>(RuxpGetClicks());
        // The multiplication by 4096 moves the thread bits up by 12 places, and being unsigned it
        // wraps without harm. The sum below wraps as well, and ScrambleSeed then keeps its low 31
        // bits.
        auto threadBits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Rux_GetCurrentThread()));
        auto threadPart = static_cast<int32_t>(threadBits * 4096u);
        iPtr->randomSeed = ScrambleSeed(
            static_cast<long>(clicks + static_cast<unsigned long long>(int64_t{threadPart})));
    }
    Rux_SetObjResult(interp, Rux_NewDoubleObj(NextRandom(iPtr)));
    return RUX_OK;
}

int ExprRoundFunc(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_ClientData ptr;
    int type;
    if (NumberArgument(interp, objc, objv, &ptr, &type) != RUX_OK) {
        return RUX_ERROR;
    }
    if (type == RUX_NUMBER_NAN) {
        return NotANumberError(interp, objv[1]);
    }
    // An integer is already round and is returned as the same object, whatever its size.
    if (type != RUX_NUMBER_DOUBLE) {
        Rux_SetObjResult(interp, objv[1]);
        return RUX_OK;
    }
    // Halves round away from zero.
    double value = *static_cast<double *>(ptr);
    double intPart;
    // Both parts carry the sign of the value: 2.5 splits into 2 and 0.5 and gives 3, while -2.5
    // splits into -2 and -0.5 and gives -3. Testing the fraction avoids adding 0.5, which would
    // carry 0.49999999999999994 up to 1.
    double fractPart = std::modf(value, &intPart);
    int delta = fractPart <= -0.5 ? -1 : fractPart >= 0.5 ? 1 : 0;
    if (intPart >= kTwoTo63 || intPart <= -kTwoTo63) {
        mp_int big;
        if (Rux_InitBignumFromDouble(interp, intPart, &big) != RUX_OK) {
            return RUX_ERROR;
        }
        if (delta < 0) {
            Check(mp_sub_d(&big, 1, &big));
        } else if (delta > 0) {
            Check(mp_add_d(&big, 1, &big));
        }
        Rux_SetObjResult(interp, Rux_NewBignumObj(&big));
        return RUX_OK;
    }
    // The largest double below 2^63 is 2^63 - 1024, so adding 1 or subtracting 1 cannot overflow
    // the long.
    Rux_SetObjResult(interp, Rux_NewLongObj(static_cast<long>(intPart) + delta));
    return RUX_OK;
}

int ExprSrandFunc(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return MathFuncWrongNumArgs(interp, 2, objc, objv);
    }
    long seed;
    // The first attempt is silent, because an integer too large for a long is still accepted
    // below, modulo 2^64. If the argument is not an integer at all, the second read fails and
    // leaves the message.
    if (Rux_GetLongFromObj(nullptr, objv[1], &seed) != RUX_OK) {
        mp_int big;
        if (Rux_GetBignumFromObj(interp, objv[1], &big) != RUX_OK) {
            return RUX_ERROR;
        }
        seed = WrapToWord(&big);
    }
    Interp *iPtr = RuxAsInterp(interp);
    // Marks the generator as seeded, so that later rand() calls continue this sequence. The same
    // seed therefore repeats the same values, beginning with the one returned here.
    iPtr->flags |= RAND_SEED_INITIALIZED;
    iPtr->randomSeed = ScrambleSeed(seed);
    Rux_SetObjResult(interp, Rux_NewDoubleObj(NextRandom(iPtr)));
    return RUX_OK;
}

// ------------------------------------------------------------ older interface

void Rux_CreateMathFunc(Rux_Interp *interp, const char *name, int numArgs,
                        Rux_ValueType *argTypes, Rux_MathProc *proc, Rux_ClientData clientData) {
    // The type array is copied, so the caller may release its own once this returns; clientData is
    // kept as the pointer given and must stay valid as long as the command exists.
    auto *dataPtr = reinterpret_cast<OldMathFuncData *>(Rux_Alloc(sizeof(OldMathFuncData)));
    if (numArgs < 0) {
        numArgs = 0;
    }
    dataPtr->proc = proc;
    dataPtr->numArgs = numArgs;
    dataPtr->argTypes = reinterpret_cast<Rux_ValueType *>(
        Rux_Alloc(static_cast<unsigned>((numArgs > 0 ? numArgs : 1) * sizeof(Rux_ValueType))));
    // With no arguments argTypes is not read, so it may be null.
    if (numArgs > 0) {
        memcpy(dataPtr->argTypes, argTypes, static_cast<size_t>(numArgs) * sizeof(Rux_ValueType));
    }
    dataPtr->clientData = clientData;

    Rux_DString commandName;
    Rux_DStringInit(&commandName);
    // The prefix places the command where expressions look functions up, so a function defined
    // here is called just like a built-in one.
    Rux_DStringAppend(&commandName, RUX_MATHFUNC_PREFIX, -1);
    Rux_DStringAppend(&commandName, name, -1);
    // From here the record belongs to the command and is freed by OldMathFuncDeleteProc when the
    // command is deleted.
    Rux_CreateObjCommand(interp, Rux_DStringValue(&commandName), OldMathFuncProc, dataPtr,
                         OldMathFuncDeleteProc);
    Rux_DStringFree(&commandName);
}

int Rux_GetMathFuncInfo(Rux_Interp *interp, const char *name, int *numArgsPtr,
                        Rux_ValueType **argTypesPtr, Rux_MathProc **procPtr,
                        Rux_ClientData *clientDataPtr) {
    Rux_Obj *cmdNameObj = Rux_NewStringObj(RUX_MATHFUNC_RELATIVE_PREFIX, -1);
    Rux_AppendToObj(cmdNameObj, name, -1);
    // The reference is held for the length of the lookup, and dropping it afterwards frees the
    // name.
    Rux_IncrRefCount(cmdNameObj);
    Command *cmdPtr = Rux_GetCommandFromObj(interp, cmdNameObj);
    Rux_DecrRefCount(cmdNameObj);

    *numArgsPtr = -1;
    *argTypesPtr = nullptr;
    *procPtr = nullptr;
    *clientDataPtr = nullptr;
    // The outputs already hold -1 and null pointers, so a caller finds defined values there even
    // after an error.
    if (cmdPtr == nullptr) {
        return RuxRaise(interp, {"unknown math function \"", name, "\""},
                        {"RUX", "LOOKUP", "MATHFUNC", name});
    }
    // Functions made otherwise have no typed arguments to report.
    if (cmdPtr->objectProc == OldMathFuncProc) {
        // The type array handed out is the record's own, not a copy: the caller must not free it,
        // nor use it after the command is deleted.
        auto *dataPtr = static_cast<OldMathFuncData *>(cmdPtr->objectProcData);
        *numArgsPtr = dataPtr->numArgs;
        *argTypesPtr = dataPtr->argTypes;
        *procPtr = dataPtr->proc;
        *clientDataPtr = dataPtr->clientData;
    }
    return RUX_OK;
}

Rux_Obj *Rux_ListMathFuncs(Rux_Interp *interp, const char *pattern) {
    Rux_Obj *script = Rux_NewStringObj("::info functions ", -1);
    if (pattern != nullptr) {
        Rux_Obj *patternObj = Rux_NewStringObj(pattern, -1);
        // Wrapping the pattern in a one-element list quotes it, so a pattern with spaces or
        // brackets remains a single word of the script and is not evaluated.
        Rux_Obj *arg = Rux_NewListObj(1, &patternObj);
        Rux_AppendObjToObj(script, arg);
        // Taking and dropping a reference frees the temporary list, whose text is by now part of
        // the script.
        Rux_IncrRefCount(arg);
        Rux_DecrRefCount(arg);
    }
    Rux_IncrRefCount(script);
    // The caller's result and error state survive the query.
    Rux_InterpState state = Rux_SaveInterpState(interp, RUX_OK);
    // The list is duplicated because restoring the saved state replaces the interpreter's result.
    // If the script fails, the caller gets an empty object and the error is discarded by the
    // restore.
    Rux_Obj *result = Rux_EvalObjEx(interp, script, 0) == RUX_OK
                          ? Rux_DuplicateObj(Rux_GetObjResult(interp))
                          : Rux_NewObj();
    Rux_DecrRefCount(script);
    Rux_RestoreInterpState(interp, state);
    return result;
}

} // extern "C"
