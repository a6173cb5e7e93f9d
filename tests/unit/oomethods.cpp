// oomethods.cpp - the object system's calls for extensions: method records
// with types of their own, procedure methods with hooks, forwards made from
// C, moving along a chain from C, creating objects without and with
// constructors, and the data extensions hang on objects and classes.
#include "oo/ooInt.h"
#include "support.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

int Eval(Rux_Interp *interp, const char *script) { return Rux_Eval(interp, script); }

// An unknown name gives null here and is not passed on to Rux_GetObjectAsClass. Many tests hand
// the result straight to the next call, so their set-up script must have created the class.
Rux_Class ClassNamed(Rux_Interp *interp, const char *name) {
    Value nameObj(name);
    Rux_Object object = Rux_GetObjectFromObj(interp, nameObj);
    return object != nullptr ? Rux_GetObjectAsClass(object) : nullptr;
}

Rux_Object ObjectNamed(Rux_Interp *interp, const char *name) {
    Value nameObj(name);
    return Rux_GetObjectFromObj(interp, nameObj);
}

// ------------------------------------------------- method types from C

std::vector<std::string> callLog;
// Tests share this counter, so each one that checks it sets it to zero first.
int deletedData = 0;

// The client data is a string that becomes both the log tag and the result, which shows whose
// record ran. The word count includes the words that lead up to the arguments, so the skipped ones
// are subtracted: "k m a b" has four words, two are skipped, and the log gets "K:2".
int LoggingCall(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext context,
                int objc, Rux_Obj *const *) {
    const char *tag = static_cast<const char *>(clientData);
    int skip = Rux_ObjectContextSkippedArgs(context);
    callLog.push_back(std::string(tag) + ":" + std::to_string(objc - skip));
    Rux_SetObjResult(interp, Rux_NewStringObj(tag, -1));
    return RUX_OK;
}

// Runs the rest of the chain to completion and wraps its result.
int WrappingCall(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
                 Rux_Obj *const *objv) {
    // The same words and the same skip count are passed on, so the next implementation sees the
    // arguments exactly as this one did.
    int result = Rux_ObjectContextInvokeNext(interp, context, objc, objv,
                                             Rux_ObjectContextSkippedArgs(context));
    // An error goes up unwrapped, so its message reaches the caller without the angle brackets.
    if (result != RUX_OK) {
        return result;
    }
    // The text is copied into a string of its own before the result is replaced.
    std::string text = "<" + Text(Rux_GetObjResult(interp)) + ">";
    Rux_SetObjResult(interp, Rux_NewStringObj(text.c_str(), -1));
    return RUX_OK;
}

void CountingDelete(Rux_ClientData) { deletedData++; }

// The address of this record identifies the type when Rux_MethodIsType compares, while the string
// "logging" is what info class methodtype reports.
const Rux_MethodType loggingType = {RUX_OO_METHOD_VERSION_CURRENT, "logging", LoggingCall,
                                    CountingDelete, nullptr};
// Methods of this type are created with null client data, so there is nothing to delete and no
// hook for it.
const Rux_MethodType wrappingType = {RUX_OO_METHOD_VERSION_CURRENT, "wrapping", WrappingCall,
                                     nullptr, nullptr};

TEST(OOMethods, ClassMethodOfOwnType) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K; K create k"), RUX_OK);
    Rux_Class cls = ClassNamed(interp, "K");
    ASSERT_NE(cls, nullptr);
    Value name("m");
    callLog.clear();
    // The extra bit 0x10 is there only to be dropped. The cast is needed because client data is
    // not const; LoggingCall only reads the string.
    Rux_Method method = Rux_NewMethod(interp, cls, name, RUX_OO_PUBLIC_METHOD | 0x10,
                                      &loggingType, const_cast<char *>("K"));
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(Text(Rux_MethodName(method)), "m");
    EXPECT_EQ(Rux_MethodIsPublic(method), 1);
    EXPECT_EQ(method->flags, RUX_OO_PUBLIC_METHOD) << "flags beyond visibility are dropped";
    EXPECT_EQ(Rux_MethodDeclarerClass(method), cls);
    EXPECT_EQ(Rux_MethodDeclarerObject(method), nullptr);
    // The variable starts as null and is reset before the second query, so the checks can tell a
    // filled-in value from an untouched one: a match stores the client data, a mismatch writes
    // nothing.
    Rux_ClientData data = nullptr;
    EXPECT_EQ(Rux_MethodIsType(method, &loggingType, &data), 1);
    EXPECT_STREQ(static_cast<const char *>(data), "K");
    data = nullptr;
    EXPECT_EQ(Rux_MethodIsType(method, &wrappingType, &data), 0);
    EXPECT_EQ(data, nullptr);

    ASSERT_EQ(Eval(interp, "k m a b"), RUX_OK);
    EXPECT_EQ(interp.Result(), "K");
    ASSERT_EQ(callLog.size(), 1u);
    EXPECT_EQ(callLog[0], "K:2");
    ASSERT_EQ(Eval(interp, "info class methodtype K m"), RUX_OK);
    EXPECT_EQ(interp.Result(), "logging");
}

TEST(OOMethods, ReplacingKeepsTheRecordAndDeletesOldData) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K; K create k"), RUX_OK);
    Rux_Class cls = ClassNamed(interp, "K");
    Value name("m");
    deletedData = 0;
    Rux_Method first = Rux_NewMethod(interp, cls, name, 1, &loggingType, const_cast<char *>("a"));
    // Calling the method before it is replaced gives the interpreter a chance to store a chain for
    // it, which the replacement then has to make stale.
    ASSERT_EQ(Eval(interp, "k m"), RUX_OK);
    EXPECT_EQ(interp.Result(), "a");
    int epoch = RuxOOGetFoundation(interp)->epoch;
    Rux_Method second = Rux_NewMethod(interp, cls, name, 1, &loggingType, const_cast<char *>("b"));
    // The record is reused in place, so a pointer an extension already holds stays valid. Only the
    // contents change, and the old data "a" goes through the delete hook once.
    EXPECT_EQ(first, second);
    EXPECT_EQ(deletedData, 1);
    // Only an increase is required, since the number of steps a replacement takes is not part of
    // the promise.
    EXPECT_GT(RuxOOGetFoundation(interp)->epoch, epoch);
    ASSERT_EQ(Eval(interp, "k m"), RUX_OK);
    EXPECT_EQ(interp.Result(), "b");
}

TEST(OOMethods, InstanceMethodWrapsTheClassMethod) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K; oo::define K method m {} {return inner}; K create k"),
              RUX_OK);
    Rux_Object object = ObjectNamed(interp, "k");
    Value name("m");
    int epoch = object->epoch;
    // A method on the object comes before the class's method of the same name, so WrappingCall
    // runs first and reaches the scripted body through the next step: "inner" comes back as
    // "<inner>".
    Rux_Method method = Rux_NewInstanceMethod(interp, object, name, 1, &wrappingType, nullptr);
    EXPECT_EQ(Rux_MethodDeclarerObject(method), object);
    EXPECT_EQ(Rux_MethodDeclarerClass(method), nullptr);
    // Only k is affected, so its own epoch moves by one. It also loses the class-cache flag,
    // because its chains can no longer be shared with other instances of K.
    EXPECT_EQ(object->epoch, epoch + 1);
    EXPECT_FALSE(object->flags & OBJ_CLASS_CACHE);
    ASSERT_EQ(Eval(interp, "k m"), RUX_OK);
    EXPECT_EQ(interp.Result(), "<inner>");
}

TEST(OOMethods, InvokeNextAtTheEndOfTheChain) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::object create o"), RUX_OK);
    Value name("w");
    // Nothing but this method answers to w, so the attempt to go on along the chain finds no
    // implementation. WrappingCall returns that error as it is.
    Rux_NewInstanceMethod(interp, ObjectNamed(interp, "o"), name, 1, &wrappingType, nullptr);
    EXPECT_EQ(Eval(interp, "o w"), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "no next method implementation");
    EXPECT_EQ(interp.ErrorCode(), "RUX OO NOTHING_NEXT");
}

TEST(OOMethods, RecordWithoutTypeHidesTheName) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K; oo::define K method m {} {return m}; K create k"),
              RUX_OK);
    Value name("m");
    // A record with a null type has no implementation and marks the name as not visible on this
    // object. The method m of K still exists, but k refuses it and offers only destroy.
    Rux_Method method = Rux_NewInstanceMethod(interp, ObjectNamed(interp, "k"), name, 0, nullptr,
                                              nullptr);
    EXPECT_EQ(method->typePtr, nullptr);
    EXPECT_EQ(Eval(interp, "k m"), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "unknown method \"m\": must be destroy");
}

TEST(OOMethods, UnnamedMethodBelongsToItsCreator) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K"), RUX_OK);
    deletedData = 0;
    // Without a name the method cannot be entered in the class's table, so the caller holds the
    // only reference and has to give it up itself.
    Rux_Method method =
        Rux_NewMethod(interp, ClassNamed(interp, "K"), nullptr, 0, &loggingType, nullptr);
    EXPECT_EQ(Rux_MethodName(method), nullptr);
    EXPECT_EQ(method->refCount, 1);
    // Dropping the last reference runs the type's delete hook, even though the client data is
    // null.
    RuxOODelMethodRef(method);
    EXPECT_EQ(deletedData, 1);
    // A null method is accepted and ignored, so callers need no check of their own.
    RuxOODelMethodRef(nullptr);
}

// ------------------------------------------------------ procedure methods

int preCalls = 0;
int postCalls = 0;
// While this is true, PreCall ends each call before the body. It must be set back to false before
// a test step that needs the body to run.
bool vetoCall = false;
std::string errorHandled;

// The hook runs once the method's call frame exists, which the flag check confirms. Setting
// *isFinished to 1 ends the call there: the result stored here becomes the result of the method,
// and neither the body nor PostCall runs.
int PreCall(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext, Rux_CallFrame *framePtr,
            int *isFinished) {
    preCalls++;
    EXPECT_TRUE(reinterpret_cast<CallFrame *>(framePtr)->frameFlags & FRAME_IS_METHOD);
    if (vetoCall) {
        Rux_SetObjResult(interp, Rux_NewStringObj("vetoed", -1));
        *isFinished = 1;
    }
    return RUX_OK;
}

// The hook receives the body's return code and its own return value becomes that of the call, so
// it has to pass the code through. It rewrites the result only on success, leaving error messages
// intact.
int PostCall(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext, Rux_Namespace *, int result) {
    postCalls++;
    if (result == RUX_OK) {
        std::string text = "post:" + Text(Rux_GetObjResult(interp));
        Rux_SetObjResult(interp, Rux_NewStringObj(text.c_str(), -1));
    }
    return result;
}

void ErrorHandler(Rux_Interp *, Rux_Obj *nameObj) { errorHandled = Text(nameObj); }

TEST(OOMethods, ProcedureMethodHooks) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K; K create k"), RUX_OK);
    Value name("m"), args("a"), body("if {$a eq {fail}} {error bad}; return got$a");
    void *token = nullptr;
    // One flags argument feeds two records, as the checks below show: the procedure record keeps
    // USE_DECLARER_NS and the method record keeps only the public bit. The token receives the
    // procedure record.
    Rux_Method method = RuxOONewProcMethodEx(interp, ClassNamed(interp, "K"), PreCall, PostCall,
                                             ErrorHandler, nullptr, name, args, body, 0x81, &token);
    ASSERT_NE(method, nullptr);
    ASSERT_NE(token, nullptr);
    auto *pmPtr = static_cast<RuxOOProcedureMethod *>(token);
    EXPECT_EQ(pmPtr->flags, USE_DECLARER_NS);
    EXPECT_EQ(method->flags, RUX_OO_PUBLIC_METHOD);

    preCalls = postCalls = 0;
    vetoCall = false;
    // The body returns "got1" for the argument 1, and PostCall then puts "post:" in front of it.
    ASSERT_EQ(Eval(interp, "k m 1"), RUX_OK);
    EXPECT_EQ(interp.Result(), "post:got1");
    EXPECT_EQ(preCalls, 1);
    EXPECT_EQ(postCalls, 1);

    vetoCall = true;
    ASSERT_EQ(Eval(interp, "k m 2"), RUX_OK);
    // The missing "post:" prefix is a second sign that the later hook was skipped.
    EXPECT_EQ(interp.Result(), "vetoed");
    EXPECT_EQ(postCalls, 1) << "a vetoed call runs no body and no post-call hook";
    // Left on, the veto would also stop the next call before its body, and the error handler would
    // never be reached.
    vetoCall = false;

    errorHandled.clear();
    EXPECT_EQ(Eval(interp, "k m fail"), RUX_ERROR);
    // The handler is given the method name and takes over adding context to the error trace.
    EXPECT_EQ(errorHandled, "m");
    ASSERT_EQ(Eval(interp, "set ::errorInfo"), RUX_OK);
    EXPECT_EQ(interp.Result().find("(class"), std::string::npos)
        << "the handler replaces the standard line";
}

TEST(OOMethods, RunsInTheDeclarersNamespace) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K; K create k"), RUX_OK);
    Value name("where"), args(""), body("namespace current");
    // All hooks may be null, and so may the token pointer when the caller has no use for the
    // procedure record.
    ASSERT_NE(RuxOONewProcMethodEx(interp, ClassNamed(interp, "K"), nullptr, nullptr, nullptr,
                                   nullptr, name, args, body, 0x81, nullptr),
              nullptr);
    // The body runs on behalf of k, but its current namespace is that of K, which declared the
    // method. Without the flag the object's own namespace would be the usual place.
    ASSERT_EQ(Eval(interp, "expr {[k where] eq [info object namespace K]}"), RUX_OK);
    EXPECT_EQ(interp.Result(), "1");
}

TEST(OOMethods, BodiesAndProcedures) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K; oo::define K method m {x} {return $x}"
                           "; oo::define K forward f ::list a b"),
              RUX_OK);
    Rux_Class cls = ClassNamed(interp, "K");
    Value m("m"), f("f");
    // The table is keyed by name objects, hence the cast of the object pointer to the key type the
    // hash call expects.
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&cls->classMethods, reinterpret_cast<char *>(m.get()));
    ASSERT_NE(hPtr, nullptr);
    auto *method = static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr));
    EXPECT_EQ(Text(RuxOOGetMethodBody(method)), "return $x");
    // Each accessor answers only for its own kind of method and gives null for the other. That
    // lets a caller try them in turn to find out what a record is: m has a procedure with one
    // argument, f only a prefix.
    ASSERT_NE(RuxOOGetProcFromMethod(method), nullptr);
    EXPECT_EQ(RuxOOGetProcFromMethod(method)->argumentCount, 1);
    EXPECT_EQ(RuxOOGetFwdFromMethod(method), nullptr);

    hPtr = Rux_FindHashEntry(&cls->classMethods, reinterpret_cast<char *>(f.get()));
    ASSERT_NE(hPtr, nullptr);
    auto *forward = static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr));
    EXPECT_EQ(Text(RuxOOGetFwdFromMethod(forward)), "::list a b");
    EXPECT_EQ(RuxOOGetMethodBody(forward), nullptr);
    EXPECT_EQ(RuxOOGetProcFromMethod(forward), nullptr);
}

TEST(OOMethods, ProcedureMethodFailures) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K; K create k"), RUX_OK);
    // The two argument lists fail at different stages. "{" is no list at all, while "{a b c}" is a
    // valid list of one argument whose specifier has three fields, where a name and a default are
    // the most allowed.
    Value name("m"), notList("{"), badSpec("{a b c}"), body("");
    RuxOOProcedureMethod *pmPtr = nullptr;
    EXPECT_EQ(RuxOONewProcMethod(interp, ClassNamed(interp, "K"), 1, name, notList, body, &pmPtr),
              nullptr);
    EXPECT_EQ(interp.Result(), "unmatched open brace in list");
    EXPECT_EQ(RuxOONewProcInstanceMethod(interp, ObjectNamed(interp, "k"), 1, name, badSpec, body,
                                         &pmPtr),
              nullptr);
    EXPECT_EQ(interp.Result(), "too many fields in argument specifier \"a b c\"");
    // Neither failure writes to the output pointer, so it still holds its initial null.
    EXPECT_EQ(pmPtr, nullptr);
}

TEST(OOMethods, ForwardsFromC) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K; K create k"), RUX_OK);
    Value name("f"), empty(""), notList("{"), prefix("::string toupper");
    // An empty prefix is a valid list but names no command to forward to, so it has an error of
    // its own, apart from the list syntax error checked next.
    EXPECT_EQ(RuxOONewForwardMethod(interp, ClassNamed(interp, "K"), 1, name, empty), nullptr);
    EXPECT_EQ(interp.Result(), "method forward prefix must be non-empty");
    EXPECT_EQ(interp.ErrorCode(), "RUX OO BAD_FORWARD");
    EXPECT_EQ(RuxOONewForwardInstanceMethod(interp, ObjectNamed(interp, "k"), 1, name, notList),
              nullptr);
    EXPECT_EQ(interp.Result(), "unmatched open brace in list");
    Rux_Method method =
        RuxOONewForwardInstanceMethod(interp, ObjectNamed(interp, "k"), 1, name, prefix);
    ASSERT_NE(method, nullptr);
    // The prefix takes the place of the object and method words, so "k f abc" runs "::string
    // toupper abc".
    ASSERT_EQ(Eval(interp, "k f abc"), RUX_OK);
    EXPECT_EQ(interp.Result(), "ABC");
}

// ------------------------------------------------------------- creation

TEST(OOCreation, InstanceWithoutConstructor) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K; oo::define K constructor {} {set ::ran 1}"
                           "; set ::ran 0"),
              RUX_OK);
    // A word count of -1 asks for the object without running its constructor, so ::ran stays 0.
    // With a count of zero or more the constructor would run.
    Rux_Object object =
        Rux_NewObjectInstance(interp, ClassNamed(interp, "K"), "::x", nullptr, -1, nullptr, 0);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(Eval(interp, "list $::ran [info object class x]"), RUX_OK);
    EXPECT_EQ(interp.Result(), "0 ::K");
}

TEST(OOCreation, InstanceWithConstructorKeepsTheResult) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K; oo::define K constructor {a} {set ::got $a}"),
              RUX_OK);
    // A known result is planted first, because creating an object from C must not overwrite what
    // the interpreter held, even though the constructor's set command produces a result of its
    // own.
    Rux_SetObjResult(interp, Rux_NewStringObj("before", -1));
    Value w0("make"), w1("arg");
    Rux_Obj *words[] = {w0, w1};
    // The skip count of 1 leaves out "make", so the constructor's parameter a receives "arg". The
    // name is null, so the system chooses one, while the namespace is fixed as ::myns.
    Rux_Object object =
        Rux_NewObjectInstance(interp, ClassNamed(interp, "K"), nullptr, "::myns", 2, words, 1);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(interp.Result(), "before");
    EXPECT_STREQ(Rux_GetObjectNamespace(object)->fullName, "::myns");
    ASSERT_EQ(Eval(interp, "set ::got"), RUX_OK);
    EXPECT_EQ(interp.Result(), "arg");
}

TEST(OOCreation, FailingConstructorLeavesNoObject) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K; oo::define K constructor {} {error nope}"), RUX_OK);
    Value w0("make");
    Rux_Obj *words[] = {w0};
    // When the constructor fails, the half-made object has to be removed, command included, yet
    // the constructor's message must survive that clean-up.
    EXPECT_EQ(Rux_NewObjectInstance(interp, ClassNamed(interp, "K"), "::x", nullptr, 1, words, 1),
              nullptr);
    EXPECT_EQ(interp.Result(), "nope");
    ASSERT_EQ(Eval(interp, "info commands ::x"), RUX_OK);
    EXPECT_EQ(interp.Result(), "");
    // Here the name is the problem, since set is already a command. The count of -1 keeps the
    // failing constructor out of it, so the error code can only come from the name check.
    EXPECT_EQ(Rux_NewObjectInstance(interp, ClassNamed(interp, "K"), "set", nullptr, -1, nullptr,
                                    0),
              nullptr);
    EXPECT_EQ(interp.ErrorCode(), "RUX OO OVERWRITE_OBJECT");
}

// ------------------------------------------------------------- metadata

int metadataDeletes = 0;
// The order of entries matters too: the tests compare the whole list or look at its last element.
std::vector<std::string> deletedMetadata;

// The data in these tests are string literals, so nothing is freed here; the call is only counted
// and its text noted.
void MetadataDelete(Rux_ClientData data) {
    metadataDeletes++;
    deletedMetadata.push_back(static_cast<const char *>(data));
}

// The source datum is ignored and a fixed text is handed out, so a test can tell a cloned value
// from the original.
int MetadataClone(Rux_Interp *, Rux_ClientData, Rux_ClientData *newData) {
    *newData = const_cast<char *>("clone");
    return RUX_OK;
}

int FailingClone(Rux_Interp *interp, Rux_ClientData, Rux_ClientData *) {
    Rux_SetObjResult(interp, Rux_NewStringObj("no clone", -1));
    return RUX_ERROR;
}

// With no clone hook, copying an object makes both objects hold the same datum, which may be
// deleted only when the last of them lets go.
const Rux_ObjectMetadataType sharedType = {RUX_OO_METADATA_VERSION_CURRENT, "shared",
                                           MetadataDelete, nullptr};
const Rux_ObjectMetadataType clonedType = {RUX_OO_METADATA_VERSION_CURRENT, "cloned",
                                           MetadataDelete, MetadataClone};
const Rux_ObjectMetadataType failingType = {RUX_OO_METADATA_VERSION_CURRENT, "failing",
                                            MetadataDelete, FailingClone};

// The log outlives each test, so this has to run before the first metadata call whose effects are
// checked.
void ResetMetadataLog() {
    metadataDeletes = 0;
    deletedMetadata.clear();
}

TEST(OOMetadata, SetReplaceRemove) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::object create o"), RUX_OK);
    Rux_Object object = ObjectNamed(interp, "o");
    ResetMetadataLog();
    EXPECT_EQ(Rux_ObjectGetMetadata(object, &sharedType), nullptr);
    // A null value means removal. Nothing is stored yet, so this must neither create the table nor
    // call the delete hook.
    Rux_ObjectSetMetadata(object, &sharedType, nullptr);
    EXPECT_EQ(object->metadataPtr, nullptr) << "removing from nothing makes no table";
    Rux_ObjectSetMetadata(object, &sharedType, const_cast<char *>("one"));
    EXPECT_STREQ(static_cast<char *>(Rux_ObjectGetMetadata(object, &sharedType)), "one");
    EXPECT_EQ(Rux_ObjectGetMetadata(object, &clonedType), nullptr);
    // Storing under a type that already has a value deletes the old one, so "one" is logged here
    // while "two" stays alive.
    Rux_ObjectSetMetadata(object, &sharedType, const_cast<char *>("two"));
    EXPECT_EQ(deletedMetadata, std::vector<std::string>{"one"});
    Rux_ObjectSetMetadata(object, &sharedType, nullptr);
    EXPECT_EQ(deletedMetadata, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(Rux_ObjectGetMetadata(object, &sharedType), nullptr);
    EXPECT_NE(object->metadataPtr, nullptr) << "the table stays";
    Rux_ObjectSetMetadata(object, &sharedType, const_cast<char *>("three"));
    // Destroying the object deletes whatever is still attached. With "one" and "two" gone before,
    // "three" brings the count to 3.
    ASSERT_EQ(Eval(interp, "o destroy"), RUX_OK);
    EXPECT_EQ(deletedMetadata.back(), "three");
    EXPECT_EQ(metadataDeletes, 3);
}

TEST(OOMetadata, ClassData) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::class create K"), RUX_OK);
    Rux_Class cls = ClassNamed(interp, "K");
    ResetMetadataLog();
    Rux_ClassSetMetadata(cls, &sharedType, const_cast<char *>("k"));
    EXPECT_STREQ(static_cast<char *>(Rux_ClassGetMetadata(cls, &sharedType)), "k");
    // A class has two separate stores, one as a class and one as an object, so the same type finds
    // nothing on the object side.
    EXPECT_EQ(Rux_ObjectGetMetadata(Rux_GetClassAsObject(cls), &sharedType), nullptr);
    ASSERT_EQ(Eval(interp, "K destroy"), RUX_OK);
    EXPECT_EQ(deletedMetadata, std::vector<std::string>{"k"});
}

TEST(OOMetadata, CopiesCloneOrShare) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::object create o"), RUX_OK);
    Rux_Object object = ObjectNamed(interp, "o");
    ResetMetadataLog();
    Rux_ObjectSetMetadata(object, &sharedType, const_cast<char *>("shared"));
    Rux_ObjectSetMetadata(object, &clonedType, const_cast<char *>("orig"));
    Rux_Object copy = Rux_CopyObjectInstance(interp, object, "::c", nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(static_cast<char *>(Rux_ObjectGetMetadata(copy, &sharedType)), "shared");
    EXPECT_STREQ(static_cast<char *>(Rux_ObjectGetMetadata(copy, &clonedType)), "clone");
    // Only "orig" belongs to o alone. The copy has its own "clone" and still holds "shared", so
    // neither may be deleted yet.
    ASSERT_EQ(Eval(interp, "o destroy"), RUX_OK);
    EXPECT_EQ(deletedMetadata, std::vector<std::string>{"orig"})
        << "a shared datum outlives its first holder";
    ASSERT_EQ(Eval(interp, "c destroy"), RUX_OK);
    // The three deletions are "orig" from the first destroy, then "clone" and "shared" from the
    // second. Counting "shared" by itself shows that two holders did not lead to two deletions.
    EXPECT_EQ(metadataDeletes, 3);
    EXPECT_EQ(std::count(deletedMetadata.begin(), deletedMetadata.end(), "shared"), 1);
}

TEST(OOMetadata, FailedCloneDestroysTheCopy) {
    TestInterp interp;
    ASSERT_EQ(Eval(interp, "oo::object create o"), RUX_OK);
    Rux_Object object = ObjectNamed(interp, "o");
    ResetMetadataLog();
    Rux_ObjectSetMetadata(object, &failingType, const_cast<char *>("f"));
    EXPECT_EQ(Rux_CopyObjectInstance(interp, object, "::c", nullptr), nullptr);
    EXPECT_EQ(interp.Result(), "no clone");
    ASSERT_EQ(Eval(interp, "info commands ::c"), RUX_OK);
    EXPECT_EQ(interp.Result(), "");
    // The copy never received a datum, and o still holds "f", so removing the failed copy must not
    // call the delete hook at all.
    EXPECT_EQ(metadataDeletes, 0);
}

} // namespace
