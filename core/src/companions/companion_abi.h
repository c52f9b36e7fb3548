/* The boundary between the core and the companion objects (the network object
 * and the crypto object): plain C, so that nothing of the C++ library's types,
 * layouts or runtime crosses it. Each companion exports, with C linkage, its
 * build ID and one table of calls:
 *
 *   const char* dorv_companion_build_id(void);
 *       the ID of the build the object came from, made afresh by every build;
 *       the Python module opens only an object whose ID is its own;
 *   const dorv_<name>_v<N>* dorv_<name>_v<N>_calls(void);
 *       the table. The version in the name changes with any change to the
 *       table or to the structs it uses.
 *
 * The network object's table and structs are in net/network_abi.h; this file
 * has what both share and the crypto object's table.
 *
 * Bytes cross as (pointer, size) views that stay valid for the duration of the
 * call they are handed to; whatever is handed back goes through the caller's
 * own callbacks, so the caller never frees what the object allocated. No call
 * of a table lets an exception out: a failure, whatever it was, reaches the
 * caller through the reply of the call. The callbacks let none out either. */
#ifndef DORV_COMPANION_ABI_H
#define DORV_COMPANION_ABI_H

#include <stddef.h> /* NOLINT(modernize-deprecated-headers): also read as C */
#include <stdint.h> /* NOLINT(modernize-deprecated-headers) */

#ifdef __cplusplus
extern "C" {
#endif

/* What a companion object exports; hidden from it is everything else. */
#ifdef _WIN32
#define DORV_COMPANION_EXPORT __declspec(dllexport)
#else
#define DORV_COMPANION_EXPORT __attribute__((visibility("default")))
#endif

#define DORV_COMPANION_BUILD_ID_SYMBOL "dorv_companion_build_id"
typedef const char* (*dorv_companion_build_id_fn)(void);
DORV_COMPANION_EXPORT const char* dorv_companion_build_id(void);

/* Bytes, not necessarily NUL-terminated. */
typedef struct dorv_bytes {
    const char* data;
    size_t size;
} dorv_bytes;

/* An error of the core: its kind (the value of dorv::ErrorKind) and its one-line text. */
typedef struct dorv_error {
    int kind;
    dorv_bytes message;
} dorv_error;

/* ---- The crypto object: what needs OpenSSL's crypto library ---- */

enum { DORV_RSA_PKCS1_SHA256 = 1, DORV_RSA_PSS_SHA256 = 2 };

/* Where a crypto call reports a failure (which is no answer): `failed` is
 * called at most once, before the call returns, with a view valid during that
 * callback only. */
typedef struct dorv_crypto_reply {
    void* context;
    void (*failed)(void* context, const dorv_error* error);
} dorv_crypto_reply;

typedef struct dorv_crypto_v1 {
    /* 1 when the DER SubjectPublicKeyInfo `key` verifies `signature` over
     * `message` with the scheme, 0 when it does not or the call failed.
     * `decoded` is the key's DecodedKeySlot (the same build on both sides,
     * which the build ID ensures), or null to decode the key for this call
     * alone. */
    int (*rsa_verify)(int scheme, dorv_bytes key, const void* decoded, dorv_bytes message, dorv_bytes signature,
                      const dorv_crypto_reply* reply);
    /* AES-256-GCM without associated data: 1 when `tag` authenticates
     * `ciphertext` under `key` and `iv`, and the plaintext, ciphertext.size
     * bytes, is then in `plaintext`, which the caller provides at that size.
     * 0 otherwise, a key, IV or tag of the wrong size included, and when the
     * call failed; `plaintext` is then unspecified. */
    int (*aes_gcm_open)(dorv_bytes key, dorv_bytes iv, dorv_bytes ciphertext, dorv_bytes tag, char* plaintext,
                        const dorv_crypto_reply* reply);
} dorv_crypto_v1;

#define DORV_CRYPTO_CALLS_SYMBOL "dorv_crypto_v1_calls"
typedef const dorv_crypto_v1* (*dorv_crypto_calls_fn)(void);
DORV_COMPANION_EXPORT const dorv_crypto_v1* dorv_crypto_v1_calls(void);

#ifdef __cplusplus
}
#endif

#endif /* DORV_COMPANION_ABI_H */
