/* The boundary between the Python module and the companion objects beside it
 * (the network object and the RSA object): plain C, so that nothing of the C++
 * library's types, layouts or runtime crosses it. Each companion exports, with C
 * linkage, its build ID and a table of calls per service it offers (the RSA
 * object: RSA checks and AES-256-GCM):
 *
 *   const char* dorv_companion_build_id(void);
 *       the ID of the build the object came from, made afresh by every build;
 *       the module opens only an object whose ID is its own;
 *   const dorv_<name>_v1* dorv_<name>_v1_calls(void);
 *       a table of calls, below. The version in the name changes with any
 *       change to the table or to the structs it uses.
 *
 * Bytes cross as (pointer, size) views that stay valid for the duration of the
 * call they are handed to; whatever is handed back goes through the caller's
 * own callbacks, so the caller never frees what the object allocated. */
#ifndef DORV_COMPANION_ABI_H
#define DORV_COMPANION_ABI_H

#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <stddef.h> /* NOLINT(modernize-deprecated-headers): also read as C */
#include <stdint.h> /* NOLINT(modernize-deprecated-headers) */

#ifdef __cplusplus
extern "C" {
#endif

#define DORV_COMPANION_BUILD_ID_SYMBOL "dorv_companion_build_id"
typedef const char* (*dorv_companion_build_id_fn)(void);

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

/* ---- The network object ---- */

enum { DORV_HTTP_GET = 0, DORV_HTTP_POST = 1, DORV_HTTP_DELETE = 2 };

typedef struct dorv_http_pair {
    dorv_bytes name;
    dorv_bytes value;
} dorv_http_pair;

typedef struct dorv_http_request {
    int method;
    dorv_bytes url;
    const dorv_http_pair* headers;
    size_t header_count;
    const dorv_http_pair* query;
    size_t query_count;
    dorv_bytes body;
    /* Non-zero: sent on a connection of its own, never reused (see HttpRequest). */
    int fresh_connection;
} dorv_http_request;

typedef struct dorv_http_response {
    dorv_bytes url;
    dorv_bytes final_method;
    dorv_bytes final_url;
    uint16_t status;
    /* Lower-case names, in arrival order. */
    const dorv_http_pair* headers;
    size_t header_count;
    dorv_bytes body;
    int64_t timestamp;
} dorv_http_response;

/* Where a call of the object puts its outcome: exactly one of the two is called,
 * before the call returns, with views valid during that callback only. */
typedef struct dorv_network_reply {
    void* context;
    void (*failed)(void* context, const dorv_error* error);
    void (*answered)(void* context, const dorv_http_response* response);
} dorv_network_reply;

typedef struct dorv_network_agent dorv_network_agent;
/* The core's CancelCheck: true ends the wait. */
typedef bool (*dorv_cancel_check)(void);

typedef struct dorv_network_v2 {
    /* An agent (the total time of one exchange in milliseconds, and a check the
     * agent asks while it waits, or null); null after reply->failed. */
    dorv_network_agent* (*open)(int64_t total_timeout_ms, dorv_cancel_check cancel, const dorv_network_reply* reply);
    /* One exchange; any HTTP status is an answer. */
    void (*send)(dorv_network_agent* agent, const dorv_http_request* request, const dorv_network_reply* reply);
    void (*close)(dorv_network_agent* agent);
} dorv_network_v2;

#define DORV_NETWORK_CALLS_SYMBOL "dorv_network_v2_calls"
typedef const dorv_network_v2* (*dorv_network_calls_fn)(void);

/* ---- The RSA object ---- */

enum { DORV_RSA_PKCS1_SHA256 = 1, DORV_RSA_PSS_SHA256 = 2 };

typedef struct dorv_rsa_v1 {
    /* 1 when the DER SubjectPublicKeyInfo `key` verifies `signature` over
     * `message` with the scheme, 0 otherwise. `decoded` is the key's
     * DecodedKeySlot (the same build on both sides, which the build ID
     * ensures), or null to decode the key for this call alone. */
    int (*verify)(int scheme, dorv_bytes key, const void* decoded, dorv_bytes message, dorv_bytes signature);
} dorv_rsa_v1;

#define DORV_RSA_CALLS_SYMBOL "dorv_rsa_v1_calls"
typedef const dorv_rsa_v1* (*dorv_rsa_calls_fn)(void);

/* ---- AES-256-GCM, also in the RSA object ---- */

typedef struct dorv_aes_gcm_v1 {
    /* 1 when `tag` authenticates `ciphertext` under `key` and `iv` (no
     * associated data): the plaintext, ciphertext.size bytes, is then in
     * `plaintext`, which the caller provides at that size. 0 on any failure,
     * a key, IV or tag of the wrong size included; `plaintext` is then
     * unspecified. */
    int (*open)(dorv_bytes key, dorv_bytes iv, dorv_bytes ciphertext, dorv_bytes tag, char* plaintext);
} dorv_aes_gcm_v1;

#define DORV_AES_GCM_CALLS_SYMBOL "dorv_aes_gcm_v1_calls"
typedef const dorv_aes_gcm_v1* (*dorv_aes_gcm_calls_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* DORV_COMPANION_ABI_H */
