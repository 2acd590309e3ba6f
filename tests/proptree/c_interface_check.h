/* A use of the public header from C, the way a C driver or application
 * uses it. */
#ifndef KT_TESTS_PROPTREE_C_INTERFACE_CHECK_H
#define KT_TESTS_PROPTREE_C_INTERFACE_CHECK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when every step worked; otherwise the number of the failed step, with
 * a description in pMessage. */
int phCInterfaceCheck(char* pMessage, size_t messageSize);

#ifdef __cplusplus
}
#endif

#endif
