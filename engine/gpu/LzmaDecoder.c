/* The LZMA SDK's decoder (lzma-dev), compiled into the GPU layer to unpack the kernel images. */
#define _7ZIP_ST
#include <lzma/LzmaDec.c>
