/* Native reference for the sign-in page's key derivations: the two PBKDF2-HMAC-SHA-256 runs of a
 * login (login hash, then wrapping key), 310000 iterations and 32 bytes each, with OpenSSL.
 *
 * Usage: pbkdf2_native repeats password username   Prints {"impl":"openssl","ms":[...],"hash":"..."}
 */
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int derive(const char* password, const char* prefix, const char* username, unsigned char out[32])
{
    char salt[128];
    int length = snprintf(salt, sizeof salt, "%s%s", prefix, username);
    if (length < 0 || (size_t)length >= sizeof salt)
        return 0;
    return PKCS5_PBKDF2_HMAC(password, (int)strlen(password), (const unsigned char*)salt, length, 310000, EVP_sha256(), 32, out);
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s repeats password username\n", argv[0]);
        return 2;
    }
    int repeats = atoi(argv[1]);
    unsigned char hash[32], key[32];
    printf("{\"impl\":\"openssl\",\"ms\":[");
    for (int r = 0; r < repeats; r++) {
        double start = now_ms();
        if (!derive(argv[2], "tusra-entry-q4:", argv[3], hash) || !derive(argv[2], "tusra-sealing-q4:", argv[3], key)) {
            fprintf(stderr, "PBKDF2 failed\n");
            return 1;
        }
        printf("%s%.3f", r ? "," : "", now_ms() - start);
    }
    printf("],\"hash\":\"");
    for (int i = 0; i < 32; i++)
        printf("%02x", hash[i]);
    printf("\"}\n");
    return 0;
}
