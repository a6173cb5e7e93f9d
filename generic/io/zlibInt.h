/*
 * zlibInt.h - what the compression streams, the zlib command and the zlib
 * channel transformation share.
 *
 * All compressing and decompressing is zlib's; these files choose formats,
 * window sizes and buffers, queue stream data, and turn zlib's result codes
 * into script errors.
 */
#ifndef RUX_ZLIB_INT_H
#define RUX_ZLIB_INT_H

#include "ruxInt.h"

#include <zlib.h>

/* zlib's header record with room for the name and the comment it reads or
 * writes. */
struct GzipHeader {
    gz_header header;
    char nativeFilenameBuf[1024];
    char nativeCommentBuf[256];
};

#define MAX_FILENAME_LENGTH 1023
#define MAX_COMMENT_LENGTH 255

/* Window bits of a format: raw, zlib, gzip, either wrapper. */
int RuxZlibWindowBits(int format);

/* Fills the header from a script dictionary (absent keys stay 0); adds the
 * lengths of the name and comment to *extraSizePtr when given. */
int RuxZlibGenerateHeader(Rux_Interp *interp, Rux_Obj *dictObj, GzipHeader *headerPtr,
                          int *extraSizePtr);
/* Puts the keys of a received header into a dictionary value. */
void RuxZlibExtractHeader(const gz_header *headerPtr, Rux_Obj *dictObj);

/* Makes a zlib result the interpreter's error (nothing without one). */
void RuxZlibConvertError(Rux_Interp *interp, int code, uLong adler);
/* The error code of a zlib result as a list, for errors stored on a channel. */
Rux_Obj *RuxZlibConvertErrorToList(int code, uLong adler);

/* The most bytes one-shot decompression produces before it answers that
 * memory is short; tests lower it. */
extern int ruxZlibInflateLimit;

/* Puts the header a gunzip stream received into a dictionary value; 0 for
 * any other stream. */
int RuxZlibStreamHeader(Rux_ZlibStream zshandle, Rux_Obj *dictObj);

/* The stream commands (zlibcmd.cpp). */
Rux_ObjCmdProc RuxZlibStreamCmd;

/* Stacks a compressing (DEFLATE) or decompressing (INFLATE) transformation
 * on a channel; null, with the error in the interpreter, on failure. */
Rux_Channel RuxZlibStackChannelTransform(Rux_Interp *interp, int mode, int format, int level,
                                         int readAheadLimit, Rux_Channel channel,
                                         Rux_Obj *gzipHeaderDictPtr, Rux_Obj *compDictObj);

#endif /* RUX_ZLIB_INT_H */
