/* Native reference for the sign-in page's proof-of-work search: finds, for each user name, the
 * smallest nonce whose SHA-256 of "mirel-pow:v1:<name>:<nonce>" has at least 18 leading zero
 * bits, once with a portable C SHA-256 (plain 32-bit arithmetic, no CPU SHA instructions) and once
 * with OpenSSL's SHA-256 (which uses the CPU's SHA extensions where present).
 *
 * Usage: pow_native [repeats] name...   Prints one JSON object per line:
 *   {"impl":"portable"|"openssl","name":...,"ms":[wall...],"cpu":[process CPU...],"nonce":...}
 */
#include <openssl/evp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const uint32_t K[64] = {
    0x428a2f98,
    0x71374491,
    0xb5c0fbcf,
    0xe9b5dba5,
    0x3956c25b,
    0x59f111f1,
    0x923f82a4,
    0xab1c5ed5,
    0xd807aa98,
    0x12835b01,
    0x243185be,
    0x550c7dc3,
    0x72be5d74,
    0x80deb1fe,
    0x9bdc06a7,
    0xc19bf174,
    0xe49b69c1,
    0xefbe4786,
    0x0fc19dc6,
    0x240ca1cc,
    0x2de92c6f,
    0x4a7484aa,
    0x5cb0a9dc,
    0x76f988da,
    0x983e5152,
    0xa831c66d,
    0xb00327c8,
    0xbf597fc7,
    0xc6e00bf3,
    0xd5a79147,
    0x06ca6351,
    0x14292967,
    0x27b70a85,
    0x2e1b2138,
    0x4d2c6dfc,
    0x53380d13,
    0x650a7354,
    0x766a0abb,
    0x81c2c92e,
    0x92722c85,
    0xa2bfe8a1,
    0xa81a664b,
    0xc24b8b70,
    0xc76c51a3,
    0xd192e819,
    0xd6990624,
    0xf40e3585,
    0x106aa070,
    0x19a4c116,
    0x1e376c08,
    0x2748774c,
    0x34b0bcb5,
    0x391c0cb3,
    0x4ed8aa4a,
    0x5b9cca4f,
    0x682e6ff3,
    0x748f82ee,
    0x78a5636f,
    0x84c87814,
    0x8cc70208,
    0x90befffa,
    0xa4506ceb,
    0xbef9a3f7,
    0xc67178f2,
};

/* n must stay between 1 and 31, because a shift of a 32-bit value by 32 is undefined. x is
   evaluated twice, so it must have no side effects. */
#define ROTR(x, n) (((x) >> (n)) | ((x) << (32 - (n))))

/* Folds one 64-byte block into the running state. Padding is the caller's job, and blocks must
   come in message order because each result feeds the next call. */
static void compress(uint32_t state[8], const uint8_t block[64])
{
    uint32_t w[64];
    /* Words are read big-endian whatever the host's byte order: bytes 61 62 63 80 become
       0x61626380. The casts come before the shifts because a byte would otherwise be promoted to
       signed int, where a high bit shifted by 24 overflows. */
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)block[i * 4] << 24 | (uint32_t)block[i * 4 + 1] << 16
            | (uint32_t)block[i * 4 + 2] << 8 | block[i * 4 + 3];
    /* Expands the 16 message words to 64, each from four earlier ones. The sums rely on uint32_t
       wrapping modulo 2^32. */
    for (int t = 16; t < 64; t++) {
        uint32_t s0 = ROTR(w[t - 15], 7) ^ ROTR(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = ROTR(w[t - 2], 17) ^ ROTR(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = s1 + w[t - 7] + s0 + w[t - 16];
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
             h = state[7];
    for (int t = 0; t < 64; t++) {
        uint32_t t1 = h + (ROTR(e, 6) ^ ROTR(e, 11) ^ ROTR(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
        uint32_t t2 = (ROTR(a, 2) ^ ROTR(a, 13) ^ ROTR(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        /* The order matters: each variable takes its neighbour's old value before that neighbour
           is overwritten, and e must read d before d receives c. t1 and t2 were computed
           beforehand from the old values. */
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    /* Adding to the old state, rather than replacing it, chains this block to the ones before it. */
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

static void portable_sha256(const uint8_t* msg, size_t len, uint8_t out[32])
{
    uint32_t state[8]
        = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
    uint8_t block[64];
    size_t off = 0;
    /* Whole blocks are hashed straight from the message without a copy, leaving 0 to 63 bytes for
       the padded tail. */
    for (; off + 64 <= len; off += 64)
        compress(state, msg + off);
    size_t rest = len - off;
    memset(block, 0, 64);
    memcpy(block, msg + off, rest);
    block[rest] = 0x80;
    /* The bit length needs bytes 56 to 63 of the last block. With 55 bytes left the 0x80 marker
       lands at 55 and everything fits; with 56 it would overlap, so this block is hashed as it is
       and the length goes into a further zeroed one. */
    if (rest >= 56) {
        compress(state, block);
        memset(block, 0, 64);
    }
    /* The length is counted in bits and stored big-endian: a 25-byte message gives 200, so
       block[63] is 0xc8 and the seven bytes before it are 0. */
    uint64_t bits = (uint64_t)len * 8;
    for (int i = 0; i < 8; i++)
        block[63 - i] = (uint8_t)(bits >> (8 * i));
    compress(state, block);
    for (int i = 0; i < 8; i++) {
        out[i * 4] = state[i] >> 24;
        out[i * 4 + 1] = state[i] >> 16;
        out[i * 4 + 2] = state[i] >> 8;
        out[i * 4 + 3] = state[i];
    }
}

static void openssl_sha256(const uint8_t* msg, size_t len, uint8_t out[32])
{
    static EVP_MD_CTX* ctx;
    static EVP_MD* md;
    /* The context and the fetched digest are made on the first call and kept, so later hashes pay
       only for init, update and final. Calls share this one context, so they must not overlap. */
    if (!ctx) {
        ctx = EVP_MD_CTX_new();
        md = EVP_MD_fetch(NULL, "SHA256", NULL);
    }
    EVP_DigestInit_ex(ctx, md, NULL);
    EVP_DigestUpdate(ctx, msg, len);
    EVP_DigestFinal_ex(ctx, out, NULL);
}

/* Counts 8 for each zero byte, then the zero bits above the highest set bit of the first nonzero
   byte. 00 00 3f gives 8 + 8 + 2 = 18, just enough for search; an all-zero digest gives 8 * n. */
static int leading_zero_bits(const uint8_t* d, int n)
{
    int count = 0;
    for (int i = 0; i < n; i++) {
        if (!d[i]) {
            count += 8;
            continue;
        }
        for (int mask = 128; mask && !(d[i] & mask); mask >>= 1)
            count++;
        break;
    }
    return count;
}

typedef void (*HashFn)(const uint8_t*, size_t, uint8_t*);

/* Nonces are tried upward from 0, so the first hit is the smallest, and both hash functions do the
   same nonce + 1 hashes for a name. At 18 bits a hit takes about 262144 tries on average. */
static unsigned long search(const char* name, HashFn hash)
{
    char msg[256];
    int prefix = snprintf(msg, sizeof msg, "mirel-pow:v1:%s:", name);
    uint8_t digest[32];
    for (unsigned long nonce = 0;; nonce++) {
        /* The prefix stays in place and only the digits after it are rewritten. For name "ab" the
           prefix is 16 characters, so nonce 1234 gives len 20; the terminating zero is not hashed. */
        int len = prefix + snprintf(msg + prefix, sizeof msg - prefix, "%lu", nonce);
        hash((const uint8_t*)msg, (size_t)len, digest);
        if (leading_zero_bits(digest, 32) >= 18)
            return nonce;
    }
}

static double clock_ms(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s repeats name...\n", argv[0]);
        return 2;
    }
    int repeats = atoi(argv[1]);
    struct {
        const char* label;
        HashFn fn;
    } impls[] = { { "portable", portable_sha256 }, { "openssl", openssl_sha256 } };
    for (int n = 2; n < argc; n++) {
        for (size_t k = 0; k < sizeof impls / sizeof impls[0]; k++) {
            unsigned long nonce = 0;
            double wall[64], cpu[64];
            int runs = repeats < 64 ? repeats : 64;
            /* Each run repeats the whole search from nonce 0, so the runs are comparable and give
               the same nonce; the last one is printed. */
            for (int r = 0; r < runs; r++) {
                double startWall = clock_ms(CLOCK_MONOTONIC), startCpu = clock_ms(CLOCK_PROCESS_CPUTIME_ID);
                nonce = search(argv[n], impls[k].fn);
                wall[r] = clock_ms(CLOCK_MONOTONIC) - startWall;
                cpu[r] = clock_ms(CLOCK_PROCESS_CPUTIME_ID) - startCpu;
            }
            printf("{\"impl\":\"%s\",\"name\":\"%s\",\"ms\":[", impls[k].label, argv[n]);
            for (int r = 0; r < runs; r++)
                printf("%s%.3f", r ? "," : "", wall[r]);
            printf("],\"cpu\":[");
            for (int r = 0; r < runs; r++)
                printf("%s%.3f", r ? "," : "", cpu[r]);
            printf("],\"nonce\":%lu}\n", nonce);
        }
    }
    return 0;
}
