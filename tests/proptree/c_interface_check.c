/*
 * Drives the public header from C. It creates a list and an int32 property, sets 2500 and reads it
 * back formatted, queries the type, checks the error for an invalid handle and deletes the list.
 * The first failing step returns its number, and a description goes into pMessage.
 */
#include "tests/proptree/c_interface_check.h"

#include <stdio.h>
#include <string.h>

#include "ktPropHandling.h"

static int failStep(int step, const char* what, char* pMessage, size_t messageSize) {
  /* snprintf truncates to messageSize and terminates the text. */
  snprintf(pMessage, messageSize, "step %d: %s", step, what);
  return step;
}

int phCInterfaceCheck(char* pMessage, size_t messageSize) {
  HOBJ list = INVALID_ID;
  /* PH_POS_APPEND asks phPropCreate to append, and prop is then used as the new property's handle. */
  HOBJ prop = PH_POS_APPEND;
  PHValue element;
  ValBuffer buffer;
  CompParam result;
  char text[32];
  size_t size = sizeof text;
  int status = 0;

  if (phListCreate(&list, "CList", 0, PH_CF_READ, PH_FLAG_OWNER) != 0) return failStep(1, "phListCreate", pMessage, messageSize);
  if (phPropCreate(list, "Exposure", PH_VT_INT32, PH_CF_READ | PH_CF_WRITE, 1, "%d us", &prop, PH_FLAG_OWNER) != 0) {
    return failStep(2, "phPropCreate", pMessage, messageSize);
  }
  memset(&element, 0, sizeof element);
  element.intValue = 2500;
  buffer.type = PH_VT_INT32;
  buffer.reserved = 0;
  buffer.count = 1;
  buffer.pData = &element;
  if (phPropSetVal(prop, &buffer, 0, PH_SET_VALUE, NULL, 0, 0) != 0) return failStep(3, "phPropSetVal", pMessage, messageSize);
  /* The "%d us" format given at creation makes 2500 read back as "2500 us". On a mismatch, the
     text actually read becomes the message. */
  if (phPropGetSFormatted(prop, NULL, text, &size, 0, 0) != 0 || strcmp(text, "2500 us") != 0) {
    return failStep(4, text, pMessage, messageSize);
  }
  memset(&result, 0, sizeof result);
  if (phCompGetParam(prop, PH_QUERY_TYPE, NULL, 0, &result, 1, 0) != 0 || result.value.intValue != PH_CT_PROP_INT32) {
    return failStep(5, "type query", pMessage, messageSize);
  }
  status = phCompGetParam(INVALID_ID, PH_QUERY_NAME, NULL, 0, &result, 1, 0);
  /* An invalid handle must fail with PH_INVALID_LIST_ID, and the message names the code that came
     back instead. */
  if (status != PH_INVALID_LIST_ID) return failStep(6, phErrorCodeToString(status), pMessage, messageSize);
  if (phListDelete(list, PH_FLAG_OWNER) != 0) return failStep(7, "phListDelete", pMessage, messageSize);
  return 0;
}
