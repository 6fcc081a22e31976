// Bit-exact checksums and hashes stored in files and stamps, the fixed shuffle, the normal quantile
// table and linear-time radix selection.
#pragma once

#include <cstdint>

/// 32-bit checksum of `length` bytes at any alignment; 32-bit words are read little-endian.
/// Stored in files, caches and image stamps: the result must never change. Thread-safe.
uint32_t blockChecksum(const void *data, uint64_t length);

/// 32-bit hash of a NUL-terminated byte string; null and "" give 12041961. Thread-safe.
uint32_t stringHash(const char *text);

/// Fills `indices` with the same permutation of 0 .. n-1 on every call (fixed generator and seed).
void makeShuffledIndices(uint64_t *indices, uint64_t n);

/// Standard normal quantile of the fraction `p` from a 101-entry table (steps of 0.01, three
/// decimals, -2.5 and 2.5 at the ends). NaN counts as 0.
float normalQuantile(float p);

/// The key at 0-based position `k` of `keys` sorted in descending order; every key must be <= `bound`,
/// which picks the bytes in use. 256 bins on the stack, no allocation. Thread-safe.
uint32_t radixSelectLargest(const uint32_t *keys, int64_t n, int32_t k, uint32_t bound);

/// As radixSelectLargest for ascending order.
uint32_t radixSelectSmallest(const uint32_t *keys, int64_t n, int32_t k, uint32_t bound);

/// As radixSelectLargest over only the keys that are at most `limit` (the others are left out, and
/// the bytes in use are those of `limit`); `k` must be below their count.
uint32_t radixSelectLargestAtMost(const uint32_t *keys, int64_t n, int32_t k, uint32_t limit);

/// As radixSelectLargestAtMost for ascending order.
uint32_t radixSelectSmallestAtMost(const uint32_t *keys, int64_t n, int32_t k, uint32_t limit);
