/*
 * Wraps the OBJ_* component-tree calls in helpers that return strings, vectors and handles for the
 * tree, get and set commands. The text getters share readText, which retries a buffer-filling
 * query with a larger buffer while the library answers PH_INPUT_BUFFER_TOO_SMALL. valuesOf reads
 * each value index separately and throws DmrError through check on any other failure, while the
 * text getters and choicesOf return empty text or skip entries instead. resolvePath turns a user's
 * path or bare name into a handle, setValue writes text through that handle, and childrenOf walks
 * a list by first child and next sibling.
 */
#include "tools/ktdm/components.h"

#include "ktPropHandling.h"
#include "tools/ktdm/errors.h"

namespace ktdm {

namespace {

// Calls a text query into a growing buffer until the text fits.
template <typename Query>
std::string readText(Query query) {
  // Starts at 256 bytes and quadruples on each too-small answer, for at most 16 attempts; any
  // other non-zero status, or running out of attempts, yields empty text, so callers see a failure
  // and an empty name alike.
  std::vector<char> buffer(256, '\0');
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int status = query(buffer.data(), buffer.size());
    if (status == 0) return std::string(buffer.data());
    if (status != PH_INPUT_BUFFER_TOO_SMALL) return {};
    buffer.assign(buffer.size() * 4, '\0');
  }
  return {};
}

}  // namespace

ComponentKind kindOf(HOBJ hObj) {
  int type = 0;
  // The type is a bit set tested in the order List, Method, Property, so a type with several of
  // these bits is classed by the first one found; a failed type query counts as Other.
  if (OBJ_GetType(hObj, &type) != 0) return ComponentKind::Other;
  if ((type & PH_CT_LIST) != 0) return ComponentKind::List;
  if ((type & PH_CT_METHOD) != 0) return ComponentKind::Method;
  if ((type & PH_CT_PROPERTY) != 0) return ComponentKind::Property;
  return ComponentKind::Other;
}

std::string nameOf(HOBJ hObj) {
  return readText([hObj](char* buf, size_t size) { return OBJ_GetName(hObj, buf, size); });
}

std::string typeText(HOBJ hObj) {
  return readText([hObj](char* buf, size_t size) { return OBJ_GetTypeS(hObj, buf, size); });
}

std::string flagsText(HOBJ hObj) {
  // Flag names are joined with " | ".
  return readText([hObj](char* buf, size_t size) { return OBJ_GetFlagsS(hObj, " | ", buf, size); });
}

std::string docString(HOBJ hObj) {
  return readText([hObj](char* buf, size_t size) { return OBJ_GetDocString(hObj, buf, size); });
}

// count is the library's value count, or 0 when it cannot be read, which gives total 0 and an
// empty result; indices below both count and limit are read in turn, so count 40 with limit 16
// gives 16 strings and total 40.
std::vector<std::string> valuesOf(HOBJ hObj, unsigned int limit, unsigned int* total) {
  unsigned int count = 0;
  if (OBJ_GetValCount(hObj, &count) != 0) count = 0;
  if (total != nullptr) *total = count;
  std::vector<std::string> values;
  for (unsigned int i = 0; i < count && i < limit; ++i) {
    std::vector<char> buffer(256, '\0');
    for (;;) {
      size_t size = buffer.size();
      const int status = OBJ_GetSFormattedEx(hObj, buffer.data(), &size, nullptr, i);
      // When the library reports the size it needs, larger than the buffer and below 64 MiB (64u
      // << 20), the buffer takes exactly that size and the read is retried.
      if (status == PH_INPUT_BUFFER_TOO_SMALL && size > buffer.size() && size < (64u << 20)) {
        buffer.assign(size, '\0');
        continue;
      }
      // Otherwise a too-small answer quadruples the buffer while it is below 64 MiB; past that the
      // status falls through to check, which throws.
      if (status == PH_INPUT_BUFFER_TOO_SMALL && buffer.size() < (64u << 20)) {
        buffer.assign(buffer.size() * 4, '\0');
        continue;
      }
      // Any other non-zero status throws DmrError naming the property; on success the text up to
      // its first NUL is kept.
      check("OBJ_GetSFormattedEx", status, nameOf(hObj));
      values.emplace_back(buffer.data());
      break;
    }
  }
  return values;
}

// Each entry is tried first as an integer entry, then as a floating-point one; an entry that reads
// as neither is left out, so the result can be shorter than the dictionary. Names go into a fixed
// 256-byte buffer with no retry.
std::vector<std::string> choicesOf(HOBJ hObj) {
  unsigned int size = 0;
  if (OBJ_GetDictSize(hObj, &size) != 0 || size == 0) return {};
  std::vector<std::string> choices;
  for (unsigned int i = 0; i < size; ++i) {
    std::vector<char> buffer(256, '\0');
    int value = 0;
    if (OBJ_GetIDictEntry(hObj, buffer.data(), buffer.size(), &value, i) == 0) {
      choices.emplace_back(buffer.data());
      continue;
    }
    double real = 0;
    if (OBJ_GetFDictEntry(hObj, buffer.data(), buffer.size(), &real, i) == 0) choices.emplace_back(buffer.data());
  }
  return choices;
}

HOBJ resolvePath(HOBJ root, const std::string& path) {
  // An empty path or "/" means the root itself.
  if (path.empty() || path == "/") return root;
  HOBJ hObj = INVALID_ID;
  if (OBJ_GetHandle(root, path.c_str(), &hObj) == 0 && hObj != INVALID_ID) return hObj;
  // Only a bare name without '/' gets the second, OBJ_GetHandleEx search; a path with '/' that
  // failed the direct lookup is reported at once.
  if (path.find('/') == std::string::npos) {
    hObj = INVALID_ID;
    if (OBJ_GetHandleEx(root, path.c_str(), &hObj, 0, -1) == 0 && hObj != INVALID_ID) return hObj;
  }
  throw ToolError(kExitFailure, "no component '" + path + "' in the device's tree (see ktdm tree)");
}

void setValue(HOBJ hObj, const std::string& path, const std::string& value) {
  // Lists, methods and other kinds are refused before any write; a failed write reports the
  // assignment as PATH=VALUE in its context.
  if (kindOf(hObj) != ComponentKind::Property) {
    throw ToolError(kExitFailure, "'" + path + "' is not a property and has no value to set");
  }
  check("OBJ_SetS", OBJ_SetS(hObj, value.c_str(), 0), path + "=" + value);
}

// Stops at INVALID_ID, at a failed sibling query or after 65536 entries; a list whose first child
// cannot be read gives an empty vector.
std::vector<HOBJ> childrenOf(HOBJ list) {
  std::vector<HOBJ> children;
  HOBJ child = INVALID_ID;
  if (OBJ_GetFirstChild(list, &child) != 0) return children;
  while (child != INVALID_ID && children.size() < 65536) {
    children.push_back(child);
    HOBJ next = INVALID_ID;
    if (OBJ_GetNextSibling(child, &next) != 0) break;
    child = next;
  }
  return children;
}

}  // namespace ktdm
