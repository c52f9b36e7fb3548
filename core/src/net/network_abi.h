/* The network object's table (see companions/companion_abi.h for the rules
 * every companion table follows): an HTTP agent and its exchanges, as plain C. */
#ifndef DORV_NETWORK_ABI_H
#define DORV_NETWORK_ABI_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "companions/companion_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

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
DORV_COMPANION_EXPORT const dorv_network_v2* dorv_network_v2_calls(void);

#ifdef __cplusplus
}
#endif

#endif /* DORV_NETWORK_ABI_H */
