/* Basic types shared by the public headers of ktDeviceManager and
 * ktPropHandling. */
#ifndef KT_TYPES_H
#define KT_TYPES_H

#include <stdint.h>

/* Handle of a component (list, property or method) in the component tree.
 * The high 16 bits select a list, the low 16 bits an entry of that list. */
typedef uint32_t HOBJ;

/* The handle that names nothing. */
#define INVALID_ID ((HOBJ)0xFFFFFFFFu)

#endif /* KT_TYPES_H */
