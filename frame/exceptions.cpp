/*
 * Builds the messages of the kt exception classes and translates component-tree status codes into
 * those exceptions. throwForStatus looks the status up in kTranslations and throws the matching
 * class. Its constructor gets the component's name, nothing, or the library's last-error text. A
 * status without a row becomes a plain Ekt that carries the status. Names come through a reader
 * function, readNameFromTree by default, and a failing name read is itself translated one level
 * deeper, where only the last-error text is used. lastErrorText and setLastError wrap the
 * library's last-error store.
 */
#include "frame/exceptions.h"

#include <cstring>
#include <new>

#include "components/string_lock.h"
#include "ktPropHandling.h"

namespace kt {

Ekt::Ekt(std::string text, int32_t code) : message(std::move(text)), errorCode(code) {}

Ekt::~Ekt() = default;

// Each constructor below builds its message from the given name and hands its fixed PH_* or DMR_*
// code to its base class.
ENotAList::ENotAList(const std::string& name)
    : EComponent("Component '" + name + "' is not a list. Unable to perform list operation.",
                 PH_NOT_A_LIST) {}

ENotAProperty::ENotAProperty(const std::string& name)
    : EComponent("Component '" + name +
                     "' is not a property. Unable to perform property operation.",
                 PH_NOT_A_PROPERTY) {}

ENotAMethod::ENotAMethod(const std::string& name)
    : EComponent("Component '" + name +
                     "' is not a method. Unable to perform function call operation.",
                 PH_NOT_A_METHOD) {}

ENoReadRights::ENoReadRights(const std::string& name)
    : EComponent("No read rights for component '" + name + "'", PH_NO_READ_RIGHTS) {}

ENoModifySizeRights::ENoModifySizeRights(const std::string& name)
    : EComponent("Component '" + name + "' size is fixed and therefore can't be modified",
                 PH_NO_MODIFY_SIZE_RIGHTS) {}

ETranslationTableCorrupted::ETranslationTableCorrupted(const std::string& name)
    : EProperty(name + ": Translation table corrupted", PH_TRANSLATION_TABLE_CORRUPTED) {}

ETranslationTableNotDefined::ETranslationTableNotDefined(const std::string& name)
    : EProperty("Translation table hasn't been defined for property " + name,
                PH_TRANSLATION_TABLE_NOT_DEFINED) {}

EInvalidValueType::EInvalidValueType(const std::string& name)
    : EProperty("Property '" + name + "' does not support this value type", PH_INVALID_VALUE_TYPE) {}

EValidationFailed::EValidationFailed(const std::string& name)
    : EProperty("The assigned value doesn't pass the validation test for property '" + name + "'",
                PH_VALIDATION_FAILED) {}

EMethodPtrInvalid::EMethodPtrInvalid(const std::string& name)
    : EMethod("The function pointer for Method '" + name + "' is invalid", PH_METHOD_PTR_INVALID) {}

EInputBufferTooSmall::EInputBufferTooSmall(const std::string& name)
    : EPropertyHandling(
          "The user supplied input buffer was too small for the result while accessing component " +
              name,
          PH_INPUT_BUFFER_TOO_SMALL) {}

EUnsupportedOperation::EUnsupportedOperation(const std::string& name)
    : EPropertyHandling("The component '" + name + "' does not support this operation",
                        PH_UNSUPPORTED_OPERATION) {}

ECantSerializeData::ECantSerializeData(const std::string& name)
    : EPropertyHandling("No serialize rights for list '" + name + "'", PH_CANT_SERIALIZE_DATA) {}

// Takes two texts, the symbol and the library it was looked for in, so it has no row in
// kTranslations, where every raise gets one argument.
EExportedSymbolNotFound::EExportedSymbolNotFound(const std::string& symbol,
                                                 const std::string& library)
    : EDeviceManager("The symbol '" + symbol + "' couldn't be found in " + library,
                     DMR_EXPORTED_SYMBOL_NOT_FOUND) {}

ENewerDriverRequired::ENewerDriverRequired(const std::string& library)
    : EDeviceManager("A newer version of " + library +
                         " is required to work with this version of the device manager.",
                     DMR_NEWER_LIBRARY_REQUIRED) {}

namespace {

// What a class's constructor is given when the translator raises it.
enum class Argument {
  ComponentName,  // the name of the component the failed operation was about
  None,           // nothing: the class has a fixed message
  LastError,      // the component-tree library's last-error message
};

// raise and raiseFixed share one signature so both fit the function pointer in Translation.
// raiseFixed ignores the argument for classes built with no arguments.
template <typename E>
[[noreturn]] void raise(const std::string& argument) {
  throw E(argument);
}

template <typename E>
[[noreturn]] void raiseFixed(const std::string&) {
  throw E();
}

struct Translation {
  int32_t status;
  Argument argument;
  void (*raise)(const std::string& argument);
};

// One row for each component-tree code that has a class of its own.
constexpr Translation kTranslations[] = {
    {PH_NOT_A_LIST, Argument::ComponentName, &raise<ENotAList>},
    {PH_NOT_A_PROPERTY, Argument::ComponentName, &raise<ENotAProperty>},
    {PH_NOT_A_METHOD, Argument::ComponentName, &raise<ENotAMethod>},
    {PH_NO_READ_RIGHTS, Argument::ComponentName, &raise<ENoReadRights>},
    {PH_NO_WRITE_RIGHTS, Argument::LastError, &raise<ENoWriteRights>},
    {PH_NO_MODIFY_SIZE_RIGHTS, Argument::ComponentName, &raise<ENoModifySizeRights>},
    {PH_INCOMPATIBLE_COMPONENTS, Argument::LastError, &raise<EIncompatibleComponents>},
    {PH_UNSUPPORTED_PARAMETER, Argument::None, &raiseFixed<EUnsupportedParameter>},
    {PH_SIZE_MISMATCH, Argument::LastError, &raise<ESizeMismatch>},
    {PH_IMPLEMENTATION_MISSING, Argument::LastError, &raise<EImplementationMissing>},
    {PH_INVALID_VALUE, Argument::LastError, &raise<EInvalidValue>},
    {PH_TRANSLATION_TABLE_CORRUPTED, Argument::ComponentName, &raise<ETranslationTableCorrupted>},
    {PH_VAL_ID_OUT_OF_BOUNDS, Argument::LastError, &raise<EValIDOutOfBounds>},
    {PH_TRANSLATION_TABLE_NOT_DEFINED, Argument::ComponentName,
     &raise<ETranslationTableNotDefined>},
    {PH_INVALID_VALUE_TYPE, Argument::ComponentName, &raise<EInvalidValueType>},
    {PH_VAL_TOO_LARGE, Argument::LastError, &raise<EValTooLarge>},
    {PH_VAL_TOO_SMALL, Argument::LastError, &raise<EValTooSmall>},
    {PH_COMPONENT_NOT_FOUND, Argument::LastError, &raise<EComponentNotFound>},
    {PH_INVALID_LIST_ID, Argument::LastError, &raise<EInvalidListID>},
    {PH_COMPONENT_ID_INVALID, Argument::LastError, &raise<EComponentIDInvalid>},
    {PH_LIST_ENTRY_OCCUPIED, Argument::None, &raiseFixed<EListEntryOccupied>},
    {PH_COMPONENT_HAS_OWNER_ALREADY, Argument::LastError, &raise<EComponentHasOwnerAlready>},
    {PH_COMPONENT_ALREADY_REGISTERED, Argument::LastError, &raise<EComponentAlreadyRegistered>},
    {PH_CANT_ACCESS_DATA, Argument::LastError, &raise<ECantAccessData>},
    {PH_METHOD_PTR_INVALID, Argument::ComponentName, &raise<EMethodPtrInvalid>},
    {PH_INVALID_PARAMETER_LIST, Argument::LastError, &raise<EInvalidParameterList>},
    {PH_INVALID_INPUT_PARAMETER, Argument::LastError, &raise<EInvalidInputParameter>},
    {PH_INPUT_BUFFER_TOO_SMALL, Argument::ComponentName, &raise<EInputBufferTooSmall>},
    {PH_WRONG_PARAM_COUNT, Argument::LastError, &raise<EWrongParamCount>},
    {PH_UNSUPPORTED_OPERATION, Argument::ComponentName, &raise<EUnsupportedOperation>},
    {PH_CANT_SERIALIZE_DATA, Argument::ComponentName, &raise<ECantSerializeData>},
    {PH_INVALID_FILE_CONTENT, Argument::LastError, &raise<EInvalidFileContent>},
    {PH_CANT_ALLOCATE_NEW_LIST, Argument::None, &raiseFixed<ECantAllocateNewList>},
    {PH_CANT_REGISTER_COMPONENT, Argument::LastError, &raise<ECantRegisterComponent>},
    {PH_VALIDATION_FAILED, Argument::LastError, &raise<EValidationFailed>},
};

// The name text is copied into `name` while `lock` is held. A null text gives "". On failure
// `name` is left unchanged and only the status is returned.
int readNameFromTree(HOBJ component, std::string& name) {
  const StringLock lock;
  CompParam result{};
  const int status = phCompGetParam(component, PH_QUERY_NAME, nullptr, 0, &result, 1, PH_FLAG_OWNER);
  if (status == 0) name = result.value.textValue != nullptr ? result.value.textValue : "";
  return status;
}

// Declared ahead because throwAtLevel and nameAtLevel call each other.
[[noreturn]] void throwAtLevel(const HOBJ& component, int status, ComponentNameReader readName,
                               int level);

// The component's name for a message. A name query that fails is translated
// in turn, one level deeper; that second level no longer asks for the name
// (which may be what failed) and uses the last-error message instead, so a
// chain of failing name queries always ends.
std::string nameAtLevel(const HOBJ& component, ComponentNameReader readName, int level) {
  if (level > 0) return lastErrorText();
  std::string name;
  const int status = readName(component, name);
  // Example: throwForStatus(c, PH_NOT_A_LIST) needs the name at level 0. If that read fails with
  // PH_INVALID_LIST_ID, level 1 throws EInvalidListID carrying the last-error text, and the
  // ENotAList is never built.
  if (status != 0) throwAtLevel(component, status, readName, level + 1);
  return name;
}

void throwAtLevel(const HOBJ& component, int status, ComponentNameReader readName, int level) {
  // Every raise function is [[noreturn]], so the first matching row throws and the loop ends
  // there. A status with no row, zero included, falls through to the generic Ekt below.
  for (const Translation& t : kTranslations) {
    if (t.status != status) continue;
    switch (t.argument) {
      case Argument::ComponentName: t.raise(nameAtLevel(component, readName, level)); break;
      case Argument::None: t.raise(std::string()); break;
      case Argument::LastError: t.raise(lastErrorText()); break;
    }
  }
  // The message carries the name read at the current level (the last-error text at level 1), and
  // the code is the untranslated status.
  throw Ekt("unknown errorCode occurred during processing of component " +
                nameAtLevel(component, readName, level),
            status);
}

}  // namespace

void throwForStatus(const HOBJ& component, int status) {
  // Starts at level 0, so a row of kind ComponentName really reads the name.
  throwAtLevel(component, status, &readNameFromTree, 0);
}

void throwForStatus(const HOBJ& component, int status, ComponentNameReader readName) {
  // The same, with a caller-supplied reader used at each level where a name is read.
  throwAtLevel(component, status, readName, 0);
}

// Returns the name on success. On failure it throws the translated exception, whose name part
// comes from the last-error text.
std::string componentName(const HOBJ& component) {
  std::string name;
  const int status = readNameFromTree(component, name);
  // The query itself failed: its translation must not ask for the name again.
  if (status != 0) throwAtLevel(component, status, &readNameFromTree, 1);
  return name;
}

std::string lastErrorText() noexcept {
  try {
    int code = 0;
    size_t size = 0;
    // The first call, with no buffer, only asks for the size. A failing call or a size of 0 gives
    // an empty text.
    if (phGetLastError(&code, nullptr, &size) != 0 || size == 0) return std::string();
    std::string text(size, '\0');
    if (phGetLastError(&code, &text[0], &size) != 0) return std::string();
    // Cuts the string at the first null character, so its length matches the text whatever `size`
    // counted.
    text.resize(std::strlen(text.c_str()));
    return text;
  } catch (const std::bad_alloc&) {
    // Without memory for the text the caller gets none, as when it cannot
    // be read.
    return std::string();
  }
}

// An empty message is passed as "" with the code.
void setLastError(int code, const std::string& message) noexcept {
  phSetLastError(code, message.c_str());
}

}  // namespace kt
