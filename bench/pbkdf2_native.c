/* Native reference for the sign-in page's key derivations: the two PBKDF2-HMAC-SHA-256 runs of a
 * login (login hash, then wrapping key), 310000 iterations and 32 bytes each, with OpenSSL.
 *
 * Usage: pbkdf2_native repeats password username
 * Prints {"impl":"openssl","ms":[wall...],"cpu":[process CPU...],"hash":"..."}
 */
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double clock_ms(clockid_t clock)
{
    /* Seconds and nanoseconds both become milliseconds: 2 s and 500000000 ns give 2500.0. Callers
       use only the difference of two readings of the same clock. */
    struct timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Returns 1 with the 32 bytes in out, or 0 when the salt does not fit its buffer or OpenSSL
   reports failure. */
static int derive(const char* password, const char* prefix, const char* username, unsigned char out[32])
{
    char salt[128];
    int length = snprintf(salt, sizeof salt, "%s%s", prefix, username);
    /* snprintf returns the length it wanted, so 128 or more means a cut salt, which would silently
       give another key. The 17-character sealing prefix leaves room for a username of up to 110
       bytes. */
    if (length < 0 || (size_t)length >= sizeof salt)
        return 0;
    return PKCS5_PBKDF2_HMAC(
        password, (int)strlen(password), (const unsigned char*)salt, length, 310000, EVP_sha256(), 32, out);
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s repeats password username\n", argv[0]);
        return 2;
    }
    int repeats = atoi(argv[1]);
    unsigned char hash[32], key[32];
    double wall[64], cpu[64];
    /* The timing arrays hold 64 entries, so asking for 100 repeats runs 64. */
    int runs = repeats < 64 ? repeats : 64;
    for (int r = 0; r < runs; r++) {
        double startWall = clock_ms(CLOCK_MONOTONIC), startCpu = clock_ms(CLOCK_PROCESS_CPUTIME_ID);
        /* Both derivations fall in one timed span; key is computed for its cost alone, and just
           hash is printed. */
        if (!derive(argv[2], "tusra-entry-q4:", argv[3], hash)
            || !derive(argv[2], "tusra-sealing-q4:", argv[3], key)) {
            fprintf(stderr, "PBKDF2 failed\n");
            return 1;
        }
        wall[r] = clock_ms(CLOCK_MONOTONIC) - startWall;
        cpu[r] = clock_ms(CLOCK_PROCESS_CPUTIME_ID) - startCpu;
    }
    printf("{\"impl\":\"openssl\",\"ms\":[");
    for (int r = 0; r < runs; r++)
        printf("%s%.3f", r ? "," : "", wall[r]);
    printf("],\"cpu\":[");
    for (int r = 0; r < runs; r++)
        printf("%s%.3f", r ? "," : "", cpu[r]);
    printf("],\"hash\":\"");
    for (int i = 0; i < 32; i++)
        printf("%02x", hash[i]);
    printf("\"}\n");
    return 0;
}
