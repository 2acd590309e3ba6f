// The exceptions inside the library. Every failure travels as one of the
// kt::Ekt family, which carries a message and an error code of
// kt_error_codes.h; the exported functions turn it back into a code and a
// last error at the boundary (frame/api_frame.h).
//
// The intermediate classes (EComponent, EProperty, EPropertyList, EMethod,
// EPropertyHandling, EDriver) exist so that handlers can catch a group; of
// them only EDeviceManager is thrown itself. Each leaf class carries its one
// fixed code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "kt_error_codes.h"
#include "kt_types.h"

namespace kt {

// Root of the family. Deliberately not derived from std::exception: handlers
// at the boundary catch exactly this family.
class Ekt {
 public:
  Ekt(std::string text, int32_t code);
  virtual ~Ekt();
  Ekt(const Ekt&) = default;
  Ekt& operator=(const Ekt&) = default;

  const std::string& getMessage() const { return message; }
  int32_t getErrorCode() const { return errorCode; }

 private:
  std::string message;
  int32_t errorCode;
};

// ---------------------------------------------------------------------------
// Failures of the component tree.

class EComponent : public Ekt {
 protected:
  EComponent(std::string text, int32_t code) : Ekt(std::move(text), code) {}
};

// The first group of classes takes the component's name and builds the
// message; the others take a finished message.
class ENotAList : public EComponent {
 public:
  explicit ENotAList(const std::string& name);
};
class ENotAProperty : public EComponent {
 public:
  explicit ENotAProperty(const std::string& name);
};
class ENotAMethod : public EComponent {
 public:
  explicit ENotAMethod(const std::string& name);
};
class ENoReadRights : public EComponent {
 public:
  explicit ENoReadRights(const std::string& name);
};
class ENoWriteRights : public EComponent {
 public:
  explicit ENoWriteRights(std::string text) : EComponent(std::move(text), PH_NO_WRITE_RIGHTS) {}
};
class ENoModifySizeRights : public EComponent {
 public:
  explicit ENoModifySizeRights(const std::string& name);
};
class EIncompatibleComponents : public EComponent {
 public:
  explicit EIncompatibleComponents(std::string text)
      : EComponent(std::move(text), PH_INCOMPATIBLE_COMPONENTS) {}
};

class EProperty : public EComponent {
 protected:
  EProperty(std::string text, int32_t code) : EComponent(std::move(text), code) {}
};
class EInvalidValue : public EProperty {
 public:
  explicit EInvalidValue(std::string text) : EProperty(std::move(text), PH_INVALID_VALUE) {}
};
class ETranslationTableCorrupted : public EProperty {
 public:
  explicit ETranslationTableCorrupted(const std::string& name);
};
class EValIDOutOfBounds : public EProperty {
 public:
  explicit EValIDOutOfBounds(std::string text)
      : EProperty(std::move(text), PH_VAL_ID_OUT_OF_BOUNDS) {}
};
class ETranslationTableNotDefined : public EProperty {
 public:
  explicit ETranslationTableNotDefined(const std::string& name);
};
class EInvalidValueType : public EProperty {
 public:
  explicit EInvalidValueType(const std::string& name);
};
class EValTooLarge : public EProperty {
 public:
  explicit EValTooLarge(std::string text) : EProperty(std::move(text), PH_VAL_TOO_LARGE) {}
};
class EValTooSmall : public EProperty {
 public:
  explicit EValTooSmall(std::string text) : EProperty(std::move(text), PH_VAL_TOO_SMALL) {}
};
class EValidationFailed : public EProperty {
 public:
  explicit EValidationFailed(const std::string& name);
};

class EPropertyList : public EComponent {
 protected:
  EPropertyList(std::string text, int32_t code) : EComponent(std::move(text), code) {}
};
class EComponentNotFound : public EPropertyList {
 public:
  explicit EComponentNotFound(std::string text)
      : EPropertyList(std::move(text), PH_COMPONENT_NOT_FOUND) {}
};
class EInvalidListID : public EPropertyList {
 public:
  EInvalidListID() : EInvalidListID("Invalid list ID") {}
  explicit EInvalidListID(std::string text)
      : EPropertyList(std::move(text), PH_INVALID_LIST_ID) {}
};
class EComponentIDInvalid : public EPropertyList {
 public:
  explicit EComponentIDInvalid(std::string text)
      : EPropertyList(std::move(text), PH_COMPONENT_ID_INVALID) {}
};
class EListEntryOccupied : public EPropertyList {
 public:
  EListEntryOccupied() : EPropertyList("List entry occupied already", PH_LIST_ENTRY_OCCUPIED) {}
};
class EComponentHasOwnerAlready : public EPropertyList {
 public:
  explicit EComponentHasOwnerAlready(std::string text)
      : EPropertyList(std::move(text), PH_COMPONENT_HAS_OWNER_ALREADY) {}
};
class EComponentAlreadyRegistered : public EPropertyList {
 public:
  explicit EComponentAlreadyRegistered(std::string text)
      : EPropertyList(std::move(text), PH_COMPONENT_ALREADY_REGISTERED) {}
};
class ECantAccessData : public EPropertyList {
 public:
  explicit ECantAccessData(std::string text)
      : EPropertyList(std::move(text), PH_CANT_ACCESS_DATA) {}
};
class ECantRegisterComponent : public EPropertyList {
 public:
  explicit ECantRegisterComponent(std::string text)
      : EPropertyList(std::move(text), PH_CANT_REGISTER_COMPONENT) {}
};

class EMethod : public EComponent {
 protected:
  EMethod(std::string text, int32_t code) : EComponent(std::move(text), code) {}
};
class EMethodPtrInvalid : public EMethod {
 public:
  explicit EMethodPtrInvalid(const std::string& name);
};
class EInvalidParameterList : public EMethod {
 public:
  explicit EInvalidParameterList(std::string text)
      : EMethod(std::move(text), PH_INVALID_PARAMETER_LIST) {}
};

// ---------------------------------------------------------------------------
// Failures of the component-tree library's use.

class EPropertyHandling : public Ekt {
 protected:
  EPropertyHandling(std::string text, int32_t code) : Ekt(std::move(text), code) {}
};
class EUnsupportedParameter : public EPropertyHandling {
 public:
  EUnsupportedParameter() : EPropertyHandling("Unsupported parameter", PH_UNSUPPORTED_PARAMETER) {}
};
class ESizeMismatch : public EPropertyHandling {
 public:
  explicit ESizeMismatch(std::string text)
      : EPropertyHandling(std::move(text), PH_SIZE_MISMATCH) {}
};
class EImplementationMissing : public EPropertyHandling {
 public:
  explicit EImplementationMissing(std::string text)
      : EPropertyHandling(std::move(text), PH_IMPLEMENTATION_MISSING) {}
};
class EInvalidInputParameter : public EPropertyHandling {
 public:
  explicit EInvalidInputParameter(std::string text)
      : EPropertyHandling(std::move(text), PH_INVALID_INPUT_PARAMETER) {}
};
class EInputBufferTooSmall : public EPropertyHandling {
 public:
  explicit EInputBufferTooSmall(const std::string& name);
};
class EWrongParamCount : public EPropertyHandling {
 public:
  explicit EWrongParamCount(std::string text)
      : EPropertyHandling(std::move(text), PH_WRONG_PARAM_COUNT) {}
};
class EUnsupportedOperation : public EPropertyHandling {
 public:
  explicit EUnsupportedOperation(const std::string& name);
};
class ECantSerializeData : public EPropertyHandling {
 public:
  explicit ECantSerializeData(const std::string& name);
};
class EInvalidFileContent : public EPropertyHandling {
 public:
  explicit EInvalidFileContent(std::string text)
      : EPropertyHandling(std::move(text), PH_INVALID_FILE_CONTENT) {}
};
class ECantAllocateNewList : public EPropertyHandling {
 public:
  ECantAllocateNewList()
      : EPropertyHandling("Cannot allocate a new list until an old one has been deleted",
                          PH_CANT_ALLOCATE_NEW_LIST) {}
};

// ---------------------------------------------------------------------------
// Failures of the device manager and of drivers.

// Any device-manager failure, with a DMR_* or DEV_* code.
class EDeviceManager : public Ekt {
 public:
  EDeviceManager(std::string text, int32_t code) : Ekt(std::move(text), code) {}
};
class EExportedSymbolNotFound : public EDeviceManager {
 public:
  EExportedSymbolNotFound(const std::string& symbol, const std::string& library);
};
class ENewerDriverRequired : public EDeviceManager {
 public:
  explicit ENewerDriverRequired(const std::string& library);
};

class EDriver : public Ekt {
 protected:
  EDriver(std::string text, int32_t code) : Ekt(std::move(text), code) {}
};
class ELibraryNotFound : public EDriver {
 public:
  explicit ELibraryNotFound(std::string text) : EDriver(std::move(text), DMR_LIBRARY_NOT_FOUND) {}
};
class EFeatureNotAvailable : public EDriver {
 public:
  explicit EFeatureNotAvailable(std::string text)
      : EDriver(std::move(text), DMR_FEATURE_NOT_AVAILABLE) {}
};

// ---------------------------------------------------------------------------
// Translation of component-tree status codes.

// Reads the name of a component into `name`; returns the component-tree
// status of the query (0 on success).
using ComponentNameReader = int (*)(HOBJ component, std::string& name);

// Throws the exception for a failed component-tree status (never 0): the
// class of the code for -2000 to -2038, a plain Ekt naming the component for
// every other status. `component` is the component the failed operation was
// about. When the component's name is needed and cannot be read, the
// exception for the name query's status is thrown instead.
[[noreturn]] void throwForStatus(const HOBJ& component, int status);
// The same with another way of reading names; for tests of failing name
// queries.
[[noreturn]] void throwForStatus(const HOBJ& component, int status, ComponentNameReader readName);

// The component's name; throws the translated exception when it cannot be
// read.
std::string componentName(const HOBJ& component);

// The message of the current last error; empty when it cannot be read.
// Never throws.
std::string lastErrorText() noexcept;

// Records code and message as the last error. The message is stored as it
// stands: it is never used as a format.
void setLastError(int code, const std::string& message) noexcept;

}  // namespace kt
