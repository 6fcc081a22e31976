/* The LZMA SDK's encoder and match finder (lzma-dev), for the image packing tool and its test.
   Single-threaded: the SDK's multi-threaded match finder is not shipped. */
#define _7ZIP_ST
#include <lzma/LzFind.c>
#include <lzma/LzmaEnc.c>
