#pragma once
/* What every area of the flat platform interface shares. Functions return
 * integer statuses and fill caller buffers; a string handed out by a qn_*
 * function belongs to the caller and goes back through qn_free_string. */

#ifdef __cplusplus
extern "C" {
#endif

/* Releases a string returned by a qn_* function; null is ignored. */
void qn_free_string(char* text);

#ifdef __cplusplus
}
#endif
