// AES-128 (FIPS-197): the key schedule and the decryption of one block with
// the equivalent inverse cipher. Columns are little-endian 32-bit words
// (row 0 in the low byte). The tables are compile-time constants.
#pragma once
#include "platform/types.h"

constexpr int AesBlockSize = 16;
constexpr int AesRounds = 10;
constexpr int AesScheduleWords = 4 * (AesRounds + 1);

// The forward S-box (256 bytes), for the writer's encryption.
const uint8_t* aesSbox();

// The encryption schedule of a 16-byte key.
void aesExpandKey(const uint8_t key[AesBlockSize], uint32_t schedule[AesScheduleWords]);
// Turns an encryption schedule into the one the equivalent inverse cipher
// uses: round keys in reverse order, the inner nine through InvMixColumns.
void aesInvertSchedule(uint32_t schedule[AesScheduleWords]);
void aesDecryptBlock(const uint32_t schedule[AesScheduleWords], const uint8_t in[AesBlockSize],
                     uint8_t out[AesBlockSize]);
