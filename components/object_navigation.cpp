// Checking component handles, finding components by name or path, and
// walking the tree from one component to its neighbours.
#include <cstring>
#include <string>

#include "components/component_call.h"
#include "ktDeviceManager.h"

namespace kt::components {
namespace {

int queryHandleInto(HOBJ hObj, int32_t query, HOBJ* pOut) {
  CompParam result{};
  const int status = phCompGetParam(hObj, query, nullptr, 0, &result, 1, 0);
  *pOut = static_cast<HOBJ>(result.value.intValue);
  return status;
}

// The list a path below `hList` resolves to (query PH_QUERY_PATH).
int resolvePath(HOBJ hList, const char* path, int32_t flag, HOBJ* pOut) {
  const CompParam input = textRecord(path);
  CompParam result{};
  const int status = phCompGetParam(hList, PH_QUERY_PATH, &input, 1, &result, 1, flag);
  *pOut = static_cast<HOBJ>(result.value.intValue);
  return status;
}

// "A/B/C" looks C up in the list that the path "A/B" resolves to; a name
// without '/' is looked up in hList itself. On success *phObj receives the
// handle, which is INVALID_ID when the name is not there.
int findByPathAndName(HOBJ hList, const char* pPathAndPropName, HOBJ* phObj) {
  const char* slash = std::strrchr(pPathAndPropName, '/');
  HOBJ list = hList;
  const char* name = pPathAndPropName;
  if (slash != nullptr) {
    const std::string path(pPathAndPropName, static_cast<size_t>(slash - pPathAndPropName));
    const int status = resolvePath(hList, path.c_str(), PH_FLAG_OWNER, &list);
    if (status != 0) return status;
    name = slash + 1;
  }
  HOBJ found = INVALID_ID;
  const int status = phCompFind(&found, list, name, 0, -1, PH_FLAG_OWNER);
  if (status != 0) return status;
  *phObj = found;
  return 0;
}

}  // namespace
}  // namespace kt::components

using kt::components::objCall;
using kt::components::queryHandleInto;
using kt::components::refuse;

extern "C" {

int OBJ_CheckHandle(HOBJ hObj, int mode) {
  return objCall(__func__, {}, [&] {
    switch (mode) {
      case 1:
        if (phCompIsValid(hObj, 0) != 0) return 0;
        return refuse(PH_INVALID_LIST_ID, "'hObj' does not refer to a valid component");
      case 2: {
        if (hObj == INVALID_ID) return refuse(PH_COMPONENT_ID_INVALID, "'hObj' is set to 'INVALID_ID'");
        if (phCompIsValid(hObj, 0) == 0) {
          return refuse(PH_COMPONENT_ID_INVALID, "'hObj' does not refer to a valid component");
        }
        CompParam result{};
        const int status = phCompGetParam(hObj, PH_QUERY_USABLE, nullptr, 0, &result, 1, 0);
        if (status != 0) return status;
        if (result.value.intValue == 0) {
          return refuse(PH_COMPONENT_ID_INVALID, "'hObj' does not refer to a valid component");
        }
        return 0;
      }
      default:
        return kt::frame::failf(PH_INVALID_INPUT_PARAMETER, "Unsupported mode parameter for '%s': %d",
                                "OBJ_CheckHandle", mode);
    }
  });
}

int OBJ_GetFirstSibling(HOBJ hObj, HOBJ* phFirstSibling) {
  return objCall(__func__, {KT_ARG(phFirstSibling)},
                 [&] { return queryHandleInto(hObj, PH_QUERY_FIRST_SIBLING, phFirstSibling); });
}

int OBJ_GetNextSibling(HOBJ hObj, HOBJ* phNextSibling) {
  return objCall(__func__, {KT_ARG(phNextSibling)},
                 [&] { return queryHandleInto(hObj, PH_QUERY_NEXT_SIBLING, phNextSibling); });
}

int OBJ_GetLastSibling(HOBJ hObj, HOBJ* phLastSibling) {
  return objCall(__func__, {KT_ARG(phLastSibling)},
                 [&] { return queryHandleInto(hObj, PH_QUERY_LAST_SIBLING, phLastSibling); });
}

int OBJ_GetParent(HOBJ hObj, HOBJ* phParent) {
  return objCall(__func__, {KT_ARG(phParent)}, [&] { return queryHandleInto(hObj, PH_QUERY_PARENT, phParent); });
}

// The first entry of the list that hObj stands for. When hObj is not a list
// entry, *phFirstChild is left as it was.
int OBJ_GetFirstChild(HOBJ hObj, HOBJ* phFirstChild) {
  return objCall(__func__, {KT_ARG(phFirstChild)}, [&] {
    CompParam result{};
    const int status = phCompGetParam(hObj, PH_QUERY_LIST, nullptr, 0, &result, 1, 0);
    if (status != 0) return status;
    return queryHandleInto(static_cast<HOBJ>(result.value.intValue), PH_QUERY_FIRST_SIBLING, phFirstChild);
  });
}

int OBJ_GetHandle(HOBJ hList, const char* pPathAndPropName, HOBJ* phObj) {
  return objCall(__func__, {KT_ARG(phObj), KT_ARG(pPathAndPropName)}, [&] {
    *phObj = INVALID_ID;
    return kt::components::findByPathAndName(hList, pPathAndPropName, phObj);
  });
}

int OBJ_GetHandleEx(HOBJ hList, const char* pObjName, HOBJ* phObj, unsigned int searchMode, int maxSearchDepth) {
  return objCall(__func__, {KT_ARG(phObj), KT_ARG(pObjName)}, [&] {
    *phObj = INVALID_ID;
    if ((searchMode & PH_SM_PATH) == PH_SM_PATH) {
      // A failed lookup keeps INVALID_ID: the zeroed result record would
      // read as handle 0, the root of the tree.
      HOBJ found = INVALID_ID;
      const int status = kt::components::resolvePath(hList, pObjName, 0, &found);
      if (status == 0) *phObj = found;
      return status;
    }
    const int status = phCompFind(phObj, hList, pObjName, static_cast<int32_t>(searchMode), maxSearchDepth, 0);
    if (status == 0 && *phObj != INVALID_ID) return 0;
    if (std::strchr(pObjName, '/') != nullptr) {
      *phObj = INVALID_ID;
      return kt::components::findByPathAndName(hList, pObjName, phObj);
    }
    return status;
  });
}

}  // extern "C"
