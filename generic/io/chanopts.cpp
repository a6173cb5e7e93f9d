// chanopts.cpp - the six options every channel has, the bad-option error
// that drivers share, and handing a driver's own options on to it.
//
// Generic names are matched first, by prefix with a minimum length each, so
// a short name such as "-b" that could mean three options reaches the
// driver (or the bad-option error) instead of picking one.
#include "io/ioInt.h"

#include <errno.h>
#include <string.h>

#include <string>

namespace {

constexpr const char *kGenericOptions = "blocking buffering buffersize encoding eofchar translation";

bool HaveOpt(const char *name, size_t length, size_t minLength, const char *option) {
    return length >= minLength && length <= strlen(option) && strncmp(name, option, length) == 0;
}

const char *TranslationName(int translation) {
    switch (translation) {
    case RUX_TRANSLATE_CR:
        return "cr";
    case RUX_TRANSLATE_CRLF:
        return "crlf";
    case RUX_TRANSLATE_LF:
        return "lf";
    default:
        return "auto";
    }
}

int ValueError(Rux_Interp *interp, std::initializer_list<std::string_view> message) {
    if (interp != nullptr) {
        RuxSetResultPieces(interp, message);
    }
    return RUX_ERROR;
}

// A new buffer size or encoding takes effect on buffers made from now on.
void ResetBuffers(ChannelState *statePtr) {
    if (statePtr->saveInBufPtr != nullptr) {
        RecycleBuffer(statePtr, statePtr->saveInBufPtr, 1);
        statePtr->saveInBufPtr = nullptr;
    }
    ChannelBuffer *headPtr = statePtr->inQueueHead;
    if (headPtr != nullptr && headPtr->nextPtr == nullptr && IsBufferEmpty(headPtr)) {
        RecycleBuffer(statePtr, headPtr, 1);
        statePtr->inQueueHead = nullptr;
        statePtr->inQueueTail = nullptr;
    }
    if (statePtr->outputStage != nullptr) {
        Rux_Free(statePtr->outputStage);
        statePtr->outputStage = nullptr;
    }
    if (statePtr->encoding != nullptr && GotFlag(statePtr, RUX_WRITABLE)) {
        statePtr->outputStage = Rux_Alloc(static_cast<unsigned>(statePtr->bufSize + 2));
    }
}

void ReleaseEncoding(ChannelState *statePtr) {
    if (statePtr->encoding != nullptr) {
        Rux_FreeEncoding(statePtr->encoding);
        statePtr->encoding = nullptr;
    }
}

int SetTranslation(Rux_Interp *interp, Channel *chanPtr, const char *newValue) {
    ChannelState *statePtr = chanPtr->state;
    int argc;
    const char **argv;
    if (Rux_SplitList(interp, newValue, &argc, &argv) != RUX_OK) {
        return RUX_ERROR;
    }
    if (argc != 1 && argc != 2) {
        Rux_Free(reinterpret_cast<char *>(argv));
        return ValueError(interp, {"bad value for -translation: must be a one or two element list"});
    }
    const char *readMode = GotFlag(statePtr, RUX_READABLE) ? argv[0] : nullptr;
    const char *writeMode = GotFlag(statePtr, RUX_WRITABLE) ? argv[argc - 1] : nullptr;
    int result = RUX_OK;
    auto badValue = [&]() {
        result = ValueError(interp, {"bad value for -translation: must be one of auto, binary, cr, "
                                     "lf, crlf, or platform"});
    };

    if (readMode != nullptr && readMode[0] != '\0') {
        int translation;
        if (strcmp(readMode, "auto") == 0) {
            translation = RUX_TRANSLATE_AUTO;
        } else if (strcmp(readMode, "binary") == 0) {
            translation = RUX_TRANSLATE_LF;
            statePtr->inEofChar = 0;
            ReleaseEncoding(statePtr);
        } else if (strcmp(readMode, "lf") == 0 || strcmp(readMode, "platform") == 0) {
            translation = RUX_TRANSLATE_LF;
        } else if (strcmp(readMode, "cr") == 0) {
            translation = RUX_TRANSLATE_CR;
        } else if (strcmp(readMode, "crlf") == 0) {
            translation = RUX_TRANSLATE_CRLF;
        } else {
            badValue();
            translation = statePtr->inputTranslation;
        }
        if (result == RUX_OK && translation != statePtr->inputTranslation) {
            statePtr->inputTranslation = translation;
            ResetFlag(statePtr, INPUT_SAW_CR | CHANNEL_NEED_MORE_DATA);
            UpdateInterest(chanPtr);
        }
    }
    if (result == RUX_OK && writeMode != nullptr && writeMode[0] != '\0') {
        if (strcmp(writeMode, "auto") == 0) {
            statePtr->outputTranslation =
                strcmp(statePtr->topChanPtr->typePtr->typeName, "tcp") == 0 ? RUX_TRANSLATE_CRLF
                                                                            : RUX_TRANSLATE_LF;
        } else if (strcmp(writeMode, "binary") == 0) {
            statePtr->outputTranslation = RUX_TRANSLATE_LF;
            statePtr->outEofChar = 0;
            ReleaseEncoding(statePtr);
        } else if (strcmp(writeMode, "lf") == 0 || strcmp(writeMode, "platform") == 0) {
            statePtr->outputTranslation = RUX_TRANSLATE_LF;
        } else if (strcmp(writeMode, "cr") == 0) {
            statePtr->outputTranslation = RUX_TRANSLATE_CR;
        } else if (strcmp(writeMode, "crlf") == 0) {
            statePtr->outputTranslation = RUX_TRANSLATE_CRLF;
        } else {
            badValue();
        }
    }
    Rux_Free(reinterpret_cast<char *>(argv));
    return result;
}

int SetEofChar(Rux_Interp *interp, ChannelState *statePtr, const char *newValue) {
    int argc;
    const char **argv;
    if (Rux_SplitList(interp, newValue, &argc, &argv) != RUX_OK) {
        return RUX_ERROR;
    }
    int result = RUX_OK;
    if (argc == 0) {
        statePtr->inEofChar = 0;
        statePtr->outEofChar = 0;
    } else if (argc == 1 || argc == 2) {
        int inChar = static_cast<unsigned char>(argv[0][0]);
        int outChar = static_cast<unsigned char>(argv[argc - 1][0]);
        if (inChar >= 0x80 || outChar >= 0x80) {
            result = ValueError(interp, {"bad value for -eofchar: must be non-NUL ASCII character"});
        } else {
            if (GotFlag(statePtr, RUX_READABLE)) {
                statePtr->inEofChar = inChar;
            }
            if (GotFlag(statePtr, RUX_WRITABLE)) {
                statePtr->outEofChar = outChar;
            }
        }
    } else {
        result = ValueError(interp,
                            {"bad value for -eofchar: should be a list of zero, one, or two elements"});
    }
    Rux_Free(reinterpret_cast<char *>(argv));
    if (result == RUX_OK) {
        ResetEof(statePtr, CHANNEL_STICKY_EOF | CHANNEL_BLOCKED);
    }
    return result;
}

} // namespace

extern "C" {

int Rux_BadChannelOption(Rux_Interp *interp, const char *optionName, const char *optionList) {
    if (interp != nullptr) {
        std::string all = kGenericOptions;
        if (optionList != nullptr && optionList[0] != '\0') {
            all += ' ';
            all += optionList;
        }
        int argc;
        const char **argv;
        if (Rux_SplitList(interp, all.c_str(), &argc, &argv) != RUX_OK) {
            Rux_Panic("malformed option list in channel driver");
        }
        Rux_ResetResult(interp);
        std::string message = "bad option \"";
        message += optionName;
        message += "\": should be one of ";
        for (int i = 0; i < argc - 1; i++) {
            message += '-';
            message += argv[i];
            message += ", ";
        }
        message += "or -";
        message += argv[argc - 1];
        Rux_Free(reinterpret_cast<char *>(argv));
        RuxSetResultPieces(interp, {message});
    }
    errno = EINVAL;
    return RUX_ERROR;
}

int Rux_GetChannelOption(Rux_Interp *interp, Rux_Channel chan, const char *optionName,
                         Rux_DString *dsPtr) {
    Channel *chanPtr = AsChannel(chan);
    ChannelState *statePtr = chanPtr->state;
    if (CheckForDeadChannel(interp, statePtr)) {
        return RUX_ERROR;
    }
    chanPtr = statePtr->topChanPtr;
    // During a copy the blocking and buffering reported are the channel's
    // own, from before the copy changed them.
    int flags = statePtr->csPtrR != nullptr   ? statePtr->csPtrR->readFlags
                : statePtr->csPtrW != nullptr ? statePtr->csPtrW->writeFlags
                                              : statePtr->flags;
    size_t len = optionName == nullptr ? 0 : strlen(optionName);
    bool all = len == 0;
    bool both = (flags & (RUX_READABLE | RUX_WRITABLE)) == (RUX_READABLE | RUX_WRITABLE);

    if (all || HaveOpt(optionName, len, 3, "-blocking")) {
        if (all) {
            Rux_DStringAppendElement(dsPtr, "-blocking");
        }
        Rux_DStringAppendElement(dsPtr, (flags & CHANNEL_NONBLOCKING) ? "0" : "1");
        if (!all) {
            return RUX_OK;
        }
    }
    if (all || HaveOpt(optionName, len, 8, "-buffering")) {
        if (all) {
            Rux_DStringAppendElement(dsPtr, "-buffering");
        }
        Rux_DStringAppendElement(dsPtr, (flags & CHANNEL_LINEBUFFERED)  ? "line"
                                        : (flags & CHANNEL_UNBUFFERED) ? "none"
                                                                       : "full");
        if (!all) {
            return RUX_OK;
        }
    }
    if (all || HaveOpt(optionName, len, 8, "-buffersize")) {
        if (all) {
            Rux_DStringAppendElement(dsPtr, "-buffersize");
        }
        Rux_DStringAppendElement(dsPtr, std::to_string(statePtr->bufSize).c_str());
        if (!all) {
            return RUX_OK;
        }
    }
    if (all || HaveOpt(optionName, len, 3, "-encoding")) {
        if (all) {
            Rux_DStringAppendElement(dsPtr, "-encoding");
        }
        Rux_DStringAppendElement(dsPtr, statePtr->encoding == nullptr
                                            ? "binary"
                                            : Rux_GetEncodingName(statePtr->encoding));
        if (!all) {
            return RUX_OK;
        }
    }
    // One value per direction the channel has, a sublist of two when it
    // has both and all options are listed.
    auto appendPerDirection = [&](const char *name, const char *inValue, const char *outValue,
                                  const char *neither) {
        if (all) {
            Rux_DStringAppendElement(dsPtr, name);
        }
        if (all && both) {
            Rux_DStringStartSublist(dsPtr);
        }
        if (flags & RUX_READABLE) {
            Rux_DStringAppendElement(dsPtr, inValue);
        }
        if (flags & RUX_WRITABLE) {
            Rux_DStringAppendElement(dsPtr, outValue);
        }
        if (!(flags & (RUX_READABLE | RUX_WRITABLE))) {
            Rux_DStringAppendElement(dsPtr, neither);
        }
        if (all && both) {
            Rux_DStringEndSublist(dsPtr);
        }
    };
    if (all || HaveOpt(optionName, len, 3, "-eofchar")) {
        char inChar[2] = {static_cast<char>(statePtr->inEofChar), '\0'};
        char outChar[2] = {static_cast<char>(statePtr->outEofChar), '\0'};
        appendPerDirection("-eofchar", inChar, outChar, "");
        if (!all) {
            return RUX_OK;
        }
    }
    if (all || HaveOpt(optionName, len, 2, "-translation")) {
        appendPerDirection("-translation", TranslationName(statePtr->inputTranslation),
                           TranslationName(statePtr->outputTranslation), "auto");
        if (!all) {
            return RUX_OK;
        }
    }
    Rux_DriverGetOptionProc *getOptionProc = Rux_ChannelGetOptionProc(chanPtr->typePtr);
    if (getOptionProc != nullptr) {
        return getOptionProc(chanPtr->instanceData, interp, optionName, dsPtr);
    }
    if (all) {
        return RUX_OK;
    }
    return Rux_BadChannelOption(interp, optionName, nullptr);
}

int Rux_SetChannelOption(Rux_Interp *interp, Rux_Channel chan, const char *optionName,
                         const char *newValue) {
    Channel *chanPtr = AsChannel(chan);
    ChannelState *statePtr = chanPtr->state;
    if (statePtr->csPtrR != nullptr || statePtr->csPtrW != nullptr) {
        return ValueError(interp, {"unable to set channel options: background copy in progress"});
    }
    if (CheckForDeadChannel(nullptr, statePtr)) {
        return RUX_ERROR;
    }
    chanPtr = statePtr->topChanPtr;
    size_t len = strlen(optionName);

    if (HaveOpt(optionName, len, 3, "-blocking")) {
        int newMode;
        if (Rux_GetBoolean(interp, newValue, &newMode) != RUX_OK) {
            return RUX_ERROR;
        }
        return SetBlockMode(interp, chanPtr, newMode ? RUX_MODE_BLOCKING : RUX_MODE_NONBLOCKING);
    }
    if (HaveOpt(optionName, len, 8, "-buffering")) {
        size_t valueLen = strlen(newValue);
        if (newValue[0] == 'f' && strncmp(newValue, "full", valueLen) == 0) {
            ResetFlag(statePtr, CHANNEL_UNBUFFERED | CHANNEL_LINEBUFFERED);
        } else if (newValue[0] == 'l' && strncmp(newValue, "line", valueLen) == 0) {
            ResetFlag(statePtr, CHANNEL_UNBUFFERED);
            SetFlag(statePtr, CHANNEL_LINEBUFFERED);
        } else if (newValue[0] == 'n' && strncmp(newValue, "none", valueLen) == 0) {
            ResetFlag(statePtr, CHANNEL_LINEBUFFERED);
            SetFlag(statePtr, CHANNEL_UNBUFFERED);
        } else if (interp != nullptr) {
            RuxSetResultPieces(interp,
                               {"bad value for -buffering: must be one of full, line, or none"});
            return RUX_ERROR;
        }
        return RUX_OK;
    }
    if (HaveOpt(optionName, len, 3, "-eofchar")) {
        return SetEofChar(interp, statePtr, newValue);
    }
    if (HaveOpt(optionName, len, 2, "-translation")) {
        return SetTranslation(interp, chanPtr, newValue);
    }
    if (HaveOpt(optionName, len, 8, "-buffersize")) {
        int newBufferSize;
        if (Rux_GetInt(interp, newValue, &newBufferSize) != RUX_OK) {
            return RUX_ERROR;
        }
        Rux_SetChannelBufferSize(chan, newBufferSize);
        ResetBuffers(statePtr);
        return RUX_OK;
    }
    if (HaveOpt(optionName, len, 3, "-encoding")) {
        Rux_Encoding encoding = nullptr;
        if (newValue[0] != '\0' && strcmp(newValue, "binary") != 0) {
            encoding = Rux_GetEncoding(interp, newValue);
            if (encoding == nullptr) {
                return RUX_ERROR;
            }
        }
        // A stateful encoding ends its sequence in the old encoding first.
        if (statePtr->encoding != nullptr && statePtr->curOutPtr != nullptr &&
            CheckChannelErrors(statePtr, RUX_WRITABLE) == 0) {
            statePtr->outputEncodingFlags |= RUX_ENCODING_LAST;
            WriteChars(chanPtr, "", 0);
        }
        ReleaseEncoding(statePtr);
        statePtr->encoding = encoding;
        statePtr->inputEncodingState = nullptr;
        statePtr->inputEncodingFlags = RUX_ENCODING_FIRST;
        statePtr->outputEncodingState = nullptr;
        statePtr->outputEncodingFlags = RUX_ENCODING_FIRST;
        ResetFlag(statePtr, CHANNEL_NEED_MORE_DATA);
        UpdateInterest(chanPtr);
        ResetBuffers(statePtr);
        return RUX_OK;
    }
    Rux_DriverSetOptionProc *setOptionProc = Rux_ChannelSetOptionProc(chanPtr->typePtr);
    if (setOptionProc != nullptr) {
        return setOptionProc(chanPtr->instanceData, interp, optionName, newValue);
    }
    return Rux_BadChannelOption(interp, optionName, nullptr);
}

} // extern "C"
