// Change callbacks on components: created, deleted, attached and detached
// through the library, which looks every callback handle up rather than
// trusting it.
#include "components/component_call.h"
#include "ktDeviceManager.h"
#include "logging/log_msg_writer.h"

using kt::components::objCall;

extern "C" {

int OBJ_CreateCallback(TCallbackType type, CBfn pCallbackFn, void* pUserParam, CallbackHandle* phCallback) {
  kt::countCall(__func__);
  if (type != ctChanged) {
    static const char kMessage[] = "Only 'ctChanged' callbacks can be registered by the user at the moment";
    kt::logger().logError("%s(%d): %s.\n", __func__, __LINE__, kMessage);
    return kt::components::refuse(PH_INVALID_INPUT_PARAMETER, kMessage);
  }
  // A function pointer is no object pointer, so KT_ARG cannot name it.
  const kt::frame::PointerArgument callbackFunction{pCallbackFn == nullptr, "pCallbackFn"};
  if (const int result = kt::frame::checkPointers(__func__, {callbackFunction, KT_ARG(phCallback)})) {
    return result;
  }
  return kt::frame::run(__func__, kt::frame::ComponentShape{}, [&] {
    CompParam userParam{};
    userParam.type = PH_PARAM_POINTER;
    userParam.value.pointerValue = pUserParam;
    return phCallbackCreate(pCallbackFn, &userParam, 1, phCallback, 1);
  });
}

int OBJ_DeleteCallback(CallbackHandle hCallback) {
  return objCall(__func__, {}, [&] { return phCallbackDelete(hCallback, 1); });
}

int OBJ_AttachCallback(HOBJ hObj, CallbackHandle hCallback) {
  return objCall(__func__, {}, [&] { return phCallbackAttach(hObj, hCallback, 1); });
}

int OBJ_DetachCallback(HOBJ hObj, CallbackHandle hCallback) {
  return objCall(__func__, {}, [&] { return phCallbackDetach(hObj, hCallback, 1); });
}

}  // extern "C"
